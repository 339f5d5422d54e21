/*
 * Finds the journal's day files by name and reads them, either line by line from the start or only
 * the lines at the end. ReadLines and ReadLinesWhile share one loop, which cuts fixed-size pieces
 * into lines and passes each through Take to the caller. Trouble with a file goes into warnings
 * and does not stop a caller that works through several. DayOf and DayFilePath use the same prefix
 * and suffix, so a file written under a day is listed under it again.
 */
#include "journal/day_files.h"

#include "platform/system/files.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes: a longer line is no record, and is not
// kept whole in memory. A day's file is read a piece at a time, however large.
constexpr size_t kLineLimit = size_t{1} << 20;

const char kPrefix[] = "ovik3-", kSuffix[] = ".jsonl";

// The day of a file's name, or "" for a file that is no day's.
std::string DayOf(const std::string &name) {
    // sizeof counts the closing NUL, hence the - 1. A day's name is exactly 6 + 10 + 6 = 22
    // characters, so a copy with something added to its name is passed over.
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() != prefix + 10 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(prefix + 10, suffix, kSuffix) != 0)
        return "";
    const std::string day = name.substr(prefix, 10);
    return IsDay(day) ? day : "";
}

// Why the file cannot be read as a day's records, or "".
std::string Unreadable(const fs::path &path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // fs::status follows links, so a link whose target is gone looks like a missing file;
    // symlink_status looks at the link itself and tells the two apart.
    if (status.type() == fs::file_type::not_found && fs::is_symlink(fs::symlink_status(path, ec)))
        return "a symbolic link to nothing";
    if (ec)
        return ec.message();
    return fs::is_regular_file(status) ? "" : "not a regular file";
}

// A line as written: a file saved by Notepad begins with a byte-order mark
// and ends its lines with CR LF.
bool Take(std::string line, int number, const LineTakerWhile &take) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
        line.erase(0, 3);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // An empty line counts as taken, so reading goes on; false comes only from take itself.
    return line.empty() || take(line, number);
}

} // namespace

void ReadLines(const fs::path &path, const LineTaker &take, std::vector<std::string> *warnings) {
    ReadLinesWhile(
        path,
        [&take](const std::string &line, int number) {
            take(line, number);
            return true;
        },
        warnings);
}

bool ReadLinesWhile(const fs::path &path, const LineTakerWhile &take,
                    std::vector<std::string> *warnings) {
    const std::string why = Unreadable(path);
    std::ifstream in;
    if (why.empty())
        in.open(path, std::ios::binary);
    if (!why.empty() || !in) {
        warnings->push_back(Utf8FromPath(path) +
                            ": skipped: " + (why.empty() ? std::string("cannot be opened") : why));
        // True even though nothing was read: false is kept for a take that asked to stop.
        return true;
    }
    std::string line;
    bool overlong = false;
    int number = 1;
    std::vector<char> buffer(size_t{1} << 16);
    // The last read is usually short and fails, yet its bytes count. A file of 100000 bytes gives
    // 65536, then 34464 with the stream failed, and gcount keeps the loop going for these.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        const size_t got = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                // Past the limit the bytes are dropped up to the next newline, so line never grows
                // beyond kLineLimit. The CR counts towards it, as Take removes it later.
                if (line.size() < kLineLimit)
                    line += c;
                else
                    overlong = true;
                continue;
            }
            if (overlong)
                warnings->push_back(Utf8FromPath(path) + ":" + std::to_string(number) +
                                    ": skipped: longer than " + std::to_string(kLineLimit >> 10) +
                                    " KiB, no record");
            else if (!Take(line, number, take))
                return false;
            line.clear();
            overlong = false;
            // Empty and overlong lines are counted too, so the numbers match those an editor
            // shows.
            ++number;
        }
    }
    // Tested first, so that a line cut off by a failed read is not handed on as if it were whole.
    // Without a failure, a last line that lacks its newline is still taken.
    if (in.bad())
        warnings->push_back(Utf8FromPath(path) + ":" + std::to_string(number) +
                            ": read failed; the rest is skipped");
    else if (overlong)
        warnings->push_back(Utf8FromPath(path) + ":" + std::to_string(number) +
                            ": skipped: longer than " + std::to_string(kLineLimit >> 10) +
                            " KiB, no record");
    else if (!line.empty())
        return Take(line, number, take);
    return true;
}

std::string LastLinesOf(const fs::path &path) {
    if (!Unreadable(path).empty())
        return "";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    // Covers a file that did not open, one whose size could not be told (tellg gives -1) and an
    // empty one.
    if (size <= 0)
        return "";
    const std::streamoff from = std::max<std::streamoff>(0, size - std::streamoff{kLastLineTail});
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.seekg(from);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return "";
    // Unless from is 0 the tail may begin in the middle of a line, so LastWholeLines is told which
    // case it has.
    return LastWholeLines(tail, from == 0);
}

fs::path DayFilePath(const fs::path &folder, const std::string &day) {
    return folder / PathFromUtf8(kPrefix + day + kSuffix);
}

bool IsDay(const std::string &text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // Must come before std::stoi below, which throws on text that does not begin with a number.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ListDayFiles(const std::string &folder, const std::string &from, const std::string &to,
                  std::vector<DayFile> *days, std::string *error) {
    const fs::path dir = PathFromUtf8(folder);
    std::error_code ec;
    // A failed open or step sets ec and ends the loop, so the check after it catches both; days
    // may then already hold some files.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string day = DayOf(Utf8FromPath(it->path().filename()));
        // Both bounds are inclusive. Comparing as text gives calendar order because the year comes
        // first and each part has a fixed width.
        if (!day.empty() && (from.empty() || day >= from) && (to.empty() || day <= to))
            days->push_back({day, it->path()});
    }
    if (ec) {
        *error = folder + ": " + ec.message();
        return false;
    }
    // A directory is listed in no particular order. The sort covers the whole vector, including
    // what the caller already had in it.
    std::sort(days->begin(), days->end(),
              [](const DayFile &a, const DayFile &b) { return a.day < b.day; });
    return true;
}
