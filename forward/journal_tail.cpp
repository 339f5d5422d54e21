#include "forward/journal_tail.h"

#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/text/native_strings.h"

#include <ctime>

#include <fstream>
#include <vector>

namespace {

// No record is longer; a longer line is none.
constexpr size_t kLineLimit = 1 << 20;

// Whether a day's file has had its last record: a stand writes to the file of
// its record's local day, and one stand's last record of a day may land a
// little after another's first of the next. A minute into the next day, the
// day is over.
bool DayOver(const std::string &day) {
    const std::time_t now = std::time(nullptr) - 60;
    std::tm local = {};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    return day < today;
}

} // namespace

JournalTail::Result JournalTail::Next(TailRecord *record, std::string *why) {
    if (broken_) {
        *why = brokenWhy_;
        return kBroken;
    }
    for (;;) {
        if (!at_.day.empty()) {
            const auto path = std::filesystem::path(PathFromUtf8(folder_)) /
                              PathFromUtf8("ovik3-" + at_.day + ".jsonl");
            // Kept open while a backlog is read; opened anew once it has come
            // to its end, so that a file put in another's place is seen.
            if (!file_.is_open() || fileDay_ != at_.day) {
                file_.close();
                file_.clear();
                file_.open(path, std::ios::binary);
                fileDay_ = at_.day;
            }
            std::ifstream &in = file_;
            in.clear();
            if (!in.is_open()) {
                *why = path.string() + ": cannot be read";
                return kFailed;
            }
            in.seekg(0, std::ios::end);
            if (in.tellg() < at_.offset) {
                brokenWhy_ = path.string() + ": shorter than what was published (" +
                             std::to_string(at_.offset) + " bytes): changed behind its back";
                broken_ = true;
                *why = brokenWhy_;
                return kBroken;
            }
            in.seekg(at_.offset);
            std::string line;
            char c = 0;
            bool whole = false;
            while (line.size() <= kLineLimit && in.get(c)) {
                if (c == '\n') {
                    whole = true;
                    break;
                }
                line += c;
            }
            const std::string where = path.string() + " at byte " + std::to_string(at_.offset);
            if (!whole && line.size() > kLineLimit) {
                brokenWhy_ = where + ": a line longer than 1 MiB";
                broken_ = true;
                *why = brokenWhy_;
                return kBroken;
            }
            if (whole) {
                Position next = at_;
                next.offset += static_cast<long>(line.size()) + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const ChainLink link = ReadLink(line, at_.hash);
                if (link.chained && (link.seq != at_.seq + 1 || link.computed != link.hash)) {
                    brokenWhy_ = where + ": the chain is broken (record " +
                                 std::to_string(link.seq) + " after " + std::to_string(at_.seq) +
                                 (link.computed != link.hash ? ", its hash does not follow" : "") +
                                 ")";
                } else if (!link.chained && at_.seq > 0) {
                    brokenWhy_ = where + ": the chain is broken (a line without sequence after " +
                                 std::to_string(at_.seq) + ")";
                }
                if (!brokenWhy_.empty()) {
                    broken_ = true;
                    *why = brokenWhy_;
                    return kBroken;
                }
                if (link.chained) {
                    next.seq = link.seq;
                    next.hash = link.hash;
                }
                record->line = line;
                record->after = next;
                at_ = next;
                return kRecord;
            }
        }
        file_.close();
        // This day's file has nothing more whole: a later day's, if there is one.
        std::vector<DayFile> days;
        std::string error;
        if (!ListDayFiles(folder_, "", "", &days, &error)) {
            *why = error;
            return kFailed;
        }
        const DayFile *later = nullptr;
        for (const DayFile &d : days)
            if (d.day > at_.day) {
                later = &d;
                break;
            }
        if (!later || (!at_.day.empty() && !DayOver(at_.day)))
            return kNothing;
        at_ = Position{later->day, 0, 0, ""};
    }
}
