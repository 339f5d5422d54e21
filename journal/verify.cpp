/*
 * Checks day files in date-bounded order and yields one verdict per file. A fresh follower for
 * each file carries the last chained record's hash and sequence from line to line, so lines must
 * arrive in file order and no chain state crosses into the next file. Faults go into the verdict;
 * only an unlistable folder makes the call fail.
 */
#include "journal/verify.h"

#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

namespace {

// Follows the chain through one file's lines; the first fault is kept.
struct Following {
    FileVerdict *verdict;
    std::string hash; // of the last chained record
    long seq = 0;     // its sequence

    // Later faults leave the first one's text in place, because whole is already false by then.
    void Fault(int number, const std::string &what) {
        if (verdict->whole)
            verdict->where = std::to_string(number) + ": " + what;
        verdict->whole = false;
    }

    void Line(const std::string &line, int number) {
        JsonObject object;
        if (!ReadFlatJsonObject(line, &object))
            return Fault(number, "not a whole record (cut short, or changed)");
        // The previous record's hash goes into the computation, so a mismatch can come from this
        // record or the one before it.
        const ChainLink link = ReadLink(line, hash);
        if (!link.chained) {
            if (seq == 0)
                ++verdict->before; // written before the chain began
            else
                Fault(number, "a record without its place in the chain (added)");
            return;
        }
        ++verdict->chained;
        // With seq 4 and a link of 7, 7 - 4 - 1 = 2 records are gone; a link of 4 or less is out
        // of place.
        if (link.seq > seq + 1)
            Fault(number, std::to_string(link.seq - seq - 1) + " record(s) before it removed");
        else if (link.seq <= seq)
            Fault(number, "out of its place (added or reordered)");
        else if (link.computed != link.hash)
            Fault(number, "changed (it or the record before it)");
        seq = link.seq;
        hash = link.hash;
    }
};

} // namespace

bool VerifyJournal(const std::string &folder, const std::string &from, const std::string &to,
                   std::vector<FileVerdict> *files, std::string *error) {
    std::vector<DayFile> days;
    if (!ListDayFiles(folder, from, to, &days, error))
        return false;
    for (const DayFile &day : days) {
        FileVerdict verdict;
        verdict.file = Utf8FromPath(day.path);
        Following following{&verdict, "", 0};
        std::vector<std::string> warnings;
        ReadLines(
            day.path, [&](const std::string &line, int number) { following.Line(line, number); },
            &warnings);
        // A file that could not be read, or a line too long to be a record.
        if (!warnings.empty() && verdict.whole) {
            verdict.whole = false;
            const std::string &first = warnings.front();
            // Drops the path and the one character after it, since file already holds the path.
            verdict.where = first.substr(std::min(first.size(), verdict.file.size() + 1));
        }
        files->push_back(verdict);
    }
    return true;
}
