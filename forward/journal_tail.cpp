#include "forward/journal_tail.h"

#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/text/json_text.h"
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

std::string JournalTail::Follows(const std::string &line, const std::string &where, Position *next,
                                 bool *skip) const {
    const ChainLink link = ReadLink(line, at_.hash);
    if (!link.chained) {
        // Files from before the chain hold no chained lines at all.
        JsonObject object;
        if (at_.seq == 0 && ReadFlatJsonObject(line, &object))
            return "";
        *skip = true;
        return where + ": no chained record (torn by a crash, or from a program that does not "
                       "chain): stepped over";
    }
    next->seq = link.seq;
    next->hash = link.hash;
    std::string why;
    if (link.computed != link.hash)
        why = "its hash does not follow (changed)";
    else if (link.start == kChainNewDay) {
        if (at_.offset != 0)
            why = "it starts the day's chain anew in the middle of the file";
    } else if (!link.start.empty()) {
        // Restarted after lines not chained: on from the file's own last
        // record, or from 1 where the file holds none.
        const bool onFromFile = link.after.day == at_.day && link.after.seq == at_.seq &&
                                link.after.hash == at_.hash && link.seq == at_.seq + 1;
        if (!onFromFile && !(at_.seq == 0 && link.seq == 1))
            why = "it starts the chain again after record " + std::to_string(link.after.seq) +
                  " of " + (link.after.day.empty() ? "none" : link.after.day) +
                  ", not after the file's last record";
    } else if (link.seq != at_.seq + 1) {
        why = "record " + std::to_string(link.seq) + " after " + std::to_string(at_.seq);
    }
    return why.empty() ? "" : where + ": the chain is broken (" + why + ")";
}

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
                bool skip = false;
                const std::string broken = Follows(line, where, &next, &skip);
                *record = TailRecord{line, at_, next, broken, skip};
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
