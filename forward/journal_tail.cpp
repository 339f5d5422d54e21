/*
 * Turns the growing day files of a results folder into a sequence of records, with a position
 * before and after. Next stays on the open file until it gives no more, then lists the folder,
 * takes in new days and tries the files from the oldest day on. ReadFrom takes one line at the
 * file's position, and Follows checks it against the chain and works out the seq and hash to go on
 * from. Sizes and quiet times noted while reading later tell Leave which days can be let go.
 */
#include "forward/journal_tail.h"

#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/system/deadline.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <fstream>
#include <vector>

namespace {

// No record is longer; a longer line is none.
constexpr size_t kLineLimit = 1 << 20;

} // namespace

std::string JournalTail::Follows(const Position &at, const std::string &line,
                                 const std::string &where, Position *next, bool *skip) {
    const ChainLink link = ReadLink(line, at.hash);
    if (!link.chained) {
        // Files from before the chain hold no chained lines at all.
        JsonObject object;
        // Plain JSON passes while no chained record has been seen; seq then stays 0, so the next
        // line may be unchained too.
        if (at.seq == 0 && ReadFlatJsonObject(line, &object))
            return "";
        *skip = true;
        return where + ": no chained record (torn by a crash, or from a program that does not "
                       "chain): stepped over";
    }
    // Taken over before the check, so that after a break the next line is compared with this one
    // and a single break is not told again at every later line.
    next->seq = link.seq;
    next->hash = link.hash;
    const std::string why = ChainStepFault({at.day, at.seq, at.hash}, at.offset == 0, link);
    return why.empty() ? "" : where + ": the chain is broken (" + why + ")";
}

JournalTail::Read JournalTail::ReadFrom(const std::string &day, Followed *f, TailRecord *record,
                                        std::string *why) {
    const Position &at = f->at;
    const auto path =
        std::filesystem::path(PathFromUtf8(folder_)) / PathFromUtf8("ovik3-" + day + ".jsonl");
    // Kept open while a backlog is read; opened anew once it has come to its
    // end, so that a file put in another's place is seen.
    if (!file_.is_open() || current_ != day) {
        file_.close();
        file_.clear();
        file_.open(path, std::ios::binary);
        current_ = day;
    }
    std::ifstream &in = file_;
    in.clear();
    if (!in.is_open()) {
        current_.clear();
        *why = path.string() + ": cannot be read";
        return kCannot;
    }
    in.seekg(0, std::ios::end);
    const long size = static_cast<long>(in.tellg());
    // The size starts at -1, so the first read counts as growth and starts the quiet time.
    if (size != f->size) {
        f->size = size;
        f->quietSince = MonotonicSeconds();
    }
    if (size < at.offset) {
        *why = path.string() + ": shorter than what was published (" + std::to_string(at.offset) +
               " bytes): changed behind its back";
        return kCutBack;
    }
    in.seekg(at.offset);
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
    const std::string where = path.string() + " at byte " + std::to_string(at.offset);
    if (!whole && line.size() > kLineLimit) {
        *why = where + ": a line longer than 1 MiB";
        return kCutBack;
    }
    // The position has not moved, so a later call reads the unfinished line again from its first
    // byte.
    if (!whole) {
        file_.close();
        current_.clear();
        return kEnd;
    }
    Position next = at;
    next.day = day;
    // Counted before the '\r' is dropped, to match the bytes on disk: 120 bytes with '\r' at
    // offset 1000 give 1121.
    next.offset += static_cast<long>(line.size()) + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    bool skip = false;
    const std::string broken = Follows(at, line, where, &next, &skip);
    *record = TailRecord{line, at, next, broken, skip};
    record->before.day = day;
    f->at = next;
    return kRead;
}

JournalTail::Result JournalTail::Next(TailRecord *record, std::string *why) {
    // Reads the day's file on; true where that gave a record or a break.
    Read r = kCannot;
    const auto gave = [&](const std::string &day, Followed &f) {
        r = ReadFrom(day, &f, record, why);
        if (r == kCutBack) {
            f.broken = true;
            record->before = f.at;
        }
        return r == kRead || r == kCutBack;
    };
    // The file that gave the last record, while it gives more.
    if (!current_.empty() && files_.count(current_) && !files_[current_].broken) {
        // A copy, because ReadFrom clears current_ while holding the day by reference.
        const std::string day = current_;
        if (gave(day, files_[day]))
            return r == kRead ? kRecord : kBroken;
    }
    // Else every file, the oldest first, and those that have appeared since.
    std::vector<DayFile> days;
    std::string error;
    if (!ListDayFiles(folder_, "", "", &days, &error)) {
        *why = error;
        return kFailed;
    }
    // Days before the oldest one followed are not taken in, or those let go by Leave would be read
    // again from their start.
    const std::string oldest = files_.empty() ? "" : files_.begin()->first;
    const double now = MonotonicSeconds();
    for (const DayFile &d : days) {
        if (d.day < oldest || files_.count(d.day))
            continue;
        // A newer day: the grace of the days before it starts.
        for (auto &[day, f] : files_)
            if (day < d.day)
                f.quietSince = now;
        Followed &f = files_[d.day];
        f.at = Position{d.day, 0, 0, ""};
        f.quietSince = now;
    }
    std::string failed;
    // A file that cannot be read does not hold up the others: its error is returned if none of
    // them gives anything.
    for (auto &[day, f] : files_) {
        if (f.broken)
            continue;
        if (gave(day, f))
            return r == kRead ? kRecord : kBroken;
        if (r == kCannot && failed.empty())
            failed = *why;
    }
    if (!failed.empty()) {
        *why = failed;
        return kFailed;
    }
    return kNothing;
}

std::vector<std::string> JournalTail::Leave() {
    std::vector<std::string> left;
    const double now = MonotonicSeconds();
    while (files_.size() > 1) {
        const auto oldest = files_.begin();
        const Followed &f = oldest->second;
        // Stops at the first day not ready, so days go in order. With a grace of 900 s, a file
        // last seen growing at 5100 can go from 6000 on, but an unfinished last line keeps offset
        // and size apart and the day stays.
        if (f.broken || f.size < 0 || f.at.offset != f.size || now - f.quietSince < grace_)
            break;
        left.push_back(oldest->first);
        if (current_ == oldest->first) {
            file_.close();
            current_.clear();
        }
        files_.erase(oldest);
    }
    return left;
}
