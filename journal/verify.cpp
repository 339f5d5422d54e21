#include "journal/verify.h"

#include "journal/chain.h"
#include "journal/day_files.h"
#include "platform/system/sha256.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace {

// Breaks listed of one file: a file of nothing but breaks says enough with these.
constexpr size_t kListed = 10000;
// Records of the chain kept to place one that comes out of its order.
constexpr size_t kWindow = 4096;
// Records kept waiting for the record before them, to check their hash.
constexpr size_t kWaiting = 256;
// Runs of records missing that may still come, out of their order.
constexpr size_t kGaps = 4096;

std::string Text(const JsonObject &o, const char *key) {
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == JsonValue::kString ? it->second.text : "";
}

std::string N(long n) {
    return std::to_string(n);
}

// The chain at a file's end, as the next day's first record names it.
struct FileEnd {
    std::string day;
    long chained = 0;                   // records in the chain
    long last = 0;                      // the highest sequence of its last chain
    std::map<long, std::string> hashes; // the last kWindow of them, by sequence
};

// Follows the chain through one file's lines and notes every break.
class Follower {
  public:
    explicit Follower(FileVerdict *verdict) : v_(verdict) {}

    void Line(const std::string &line, long number) {
        JsonObject object;
        if (!ReadFlatJsonObject(line, &object)) {
            Run(kTorn, number, "");
            Broken(true);
            return;
        }
        const ChainLink link = ParseLink(line, object);
        if (!link.chained) {
            const std::string version = Text(object, "version");
            if (VersionChains(version, v_->day))
                chainingUnchained_ = true;
            const std::string program = Text(object, "program"), station = Text(object, "station");
            Run(kUnchained, number,
                program.empty() && version.empty() && station.empty()
                    ? "no program named"
                    : program + " " + version + " at " + station);
            Broken(false);
            return;
        }
        Chained(link, object, number);
        torn_ = broken_ = 0;
        previous_ = number;
    }

    // A line that is no record at all (too long): said as the reader words it.
    void Skipped(long number, const std::string &why) {
        Break(number, why);
        Broken(true);
    }

    void Break(long line, const std::string &what) { Add({line, line, kOther, 1, what}); }

    // Whether an unchained record came from a version that chains.
    bool ChainingUnchained() const { return chainingUnchained_; }

    // A file wholly from before the chain: its records are unverifiable, not
    // breaks.
    void FromBeforeTheChain() {
        for (auto it = found_.begin(); it != found_.end();)
            if (it->kind == kUnchained) {
                v_->before += it->count;
                it = found_.erase(it);
            } else {
                ++it;
            }
    }

    // Ends the file: what was missing is said, breaks in the order of their lines.
    void Finish() {
        SayGaps();
        std::stable_sort(found_.begin(), found_.end(),
                         [](const Found &a, const Found &b) { return a.first < b.first; });
        for (const Found &f : found_)
            v_->breaks.push_back({f.first, f.last, Words(f)});
        found_.clear();
    }

    // The first chained record, where it starts the file's chain after
    // another day's (or after nothing).
    bool HasHead() const { return headLine_ > 0; }
    long HeadLine() const { return headLine_; }
    const ChainEnd &Head() const { return head_; }

    FileEnd End() const {
        FileEnd end{v_->day, v_->chained, last_, {}};
        for (const auto &[seq, seen] : window_)
            end.hashes[seq] = seen.hash;
        return end;
    }

  private:
    enum Kind { kOther, kTorn, kUnchained, kOtherDay };
    struct Found {
        long first, last;
        Kind kind;
        long count;
        std::string detail; // kOther: the words; else what the first of the run was
    };
    struct Seen {
        std::string hash;
        long line;
    };
    struct Waiting {
        long line;
        std::function<bool(const std::string &)> fits;
    };
    struct Gap {
        long from, to, line; // sequences missing before the line's record
    };

    static std::string Words(const Found &f) {
        switch (f.kind) {
        case kTorn:
            return f.count == 1 ? "not a whole record (cut short, or changed)"
                                : N(f.count) + " lines not whole records (cut short, or changed)";
        case kUnchained:
            return (f.count == 1 ? std::string("a record without its place in the chain (")
                                 : N(f.count) + " records without their place in the chain (the "
                                                "first ") +
                   "written as by " + f.detail +
                   "): added, or written by a program that does not chain";
        case kOtherDay:
            return N(f.count) + " record(s) of " + f.detail +
                   ", not of this file's day (a day's file copied under another date, or records "
                   "moved)";
        case kOther:
            break;
        }
        return f.detail;
    }

    void Add(const Found &f) {
        if (found_.size() < kListed)
            found_.push_back(f);
        else
            ++v_->unlisted;
    }

    // A break that runs on over the lines next to each other.
    void Run(Kind kind, long number, const std::string &detail) {
        Found *last = runs_[kind] < found_.size() ? &found_[runs_[kind]] : nullptr;
        if (last && last->kind == kind && last->last == previous_ && last->detail == detail) {
            last->last = number;
            ++last->count;
        } else if (last && kind == kUnchained && last->kind == kind && last->last == previous_) {
            last->last = number; // another writer in the same run: the first is named
            ++last->count;
        } else {
            runs_[kind] = found_.size();
            Add({number, number, kind, 1, detail});
        }
        if (kind != kOtherDay)
            previous_ = number;
    }

    void Broken(bool torn) {
        ++broken_;
        if (torn)
            ++torn_;
    }

    void Chained(const ChainLink &link, const JsonObject &object, long number) {
        const bool chainedBefore = v_->chained > 0;
        ++v_->chained;
        const std::string day = Text(object, "time").substr(0, 10);
        if (day != v_->day) {
            const long keep = previous_;
            previous_ = lastOtherDay_;
            Run(kOtherDay, number, day);
            previous_ = keep;
            lastOtherDay_ = number;
        }
        const std::string hash = link.hash, body = link.body;
        const auto follows = [hash, body](const std::string &before) {
            return Sha256Hex(before + "\n" + body) == hash;
        };
        if (link.start.empty() && link.seq > 1)
            return Place(link.seq, number, hash, follows);
        // A record that starts a chain is hashed on its own.
        const bool whole = follows("");
        if (!link.start.empty() && link.after.day == v_->day && link.after.seq > 0) {
            // It resumes the file's chain after lines not chained.
            if (broken_ == 0)
                Break(number, "resumes the chain after lines not chained, and there are none "
                              "before it (removed)");
            if (!whole || link.seq != link.after.seq + 1)
                Break(number, "changed (it or the record before it)");
            const std::string after = link.after.hash;
            return Place(link.seq, number, hash,
                         [after](const std::string &before) { return before == after; });
        }
        if (chainedBefore) {
            Break(number,
                  link.start.empty()
                      ? "starts the chain again at 1 without saying why (added, or written by a "
                        "program that starts it anew after a line not chained)"
                      : "starts a chain of its own after " + N(v_->chained - 1) +
                            " chained record(s) of this file (added, or files joined)");
            EndChain();
        } else if (!link.start.empty()) {
            head_ = link.after;
            headLine_ = number;
        }
        if (!whole || link.seq != 1)
            Break(number, "changed (it or the record before it)");
        Place(link.seq, number, hash, nullptr);
    }

    // The record takes its place in the chain: what it shows of the records
    // around it is noted.
    void Place(long seq, long number, const std::string &hash,
               const std::function<bool(const std::string &)> &fits) {
        if (const auto seen = window_.find(seq); seen != window_.end()) {
            Break(number, "out of its place (added: line " + N(seen->second.line) +
                              " holds record " + N(seq) + " of the chain)");
            return;
        }
        std::string moved;
        if (seq <= last_) {
            long belongs = 0;
            moved = TakeFromGaps(seq, &belongs)
                        ? "out of its place (reordered: record " + N(seq) +
                              " of the chain, which belongs before line " + N(belongs) + ")"
                        : "out of its place (added or reordered)";
        } else if (seq > last_ + 1) {
            // The records of the torn lines just before are not removed, only torn.
            const long missing = seq - last_ - 1 - torn_;
            if (missing > 0)
                AddGap({last_ + 1, last_ + missing, number});
        }
        bool changed = false;
        if (fits) {
            if (const auto before = window_.find(seq - 1); before != window_.end())
                changed = !fits(before->second.hash);
            else if (waiting_.size() < kWaiting)
                waiting_[seq - 1] = {number, fits};
        }
        if (!moved.empty())
            Break(number, changed ? moved + ", and changed" : moved);
        else if (changed)
            Break(number, "changed (it or the record before it)");
        if (const auto w = waiting_.find(seq); w != waiting_.end()) {
            if (!w->second.fits(hash))
                Break(w->second.line, "changed (it or the record before it)");
            waiting_.erase(w);
        }
        window_[seq] = {hash, number};
        if (window_.size() > kWindow)
            window_.erase(window_.begin());
        last_ = std::max(last_, seq);
    }

    bool TakeFromGaps(long seq, long *line) {
        auto it = gaps_.upper_bound(seq);
        if (it == gaps_.begin())
            return false;
        --it;
        const Gap g = it->second;
        if (seq > g.to)
            return false;
        *line = g.line;
        gaps_.erase(it);
        if (seq > g.from)
            gaps_[g.from] = {g.from, seq - 1, g.line};
        if (seq < g.to)
            gaps_[seq + 1] = {seq + 1, g.to, g.line};
        return true;
    }

    void AddGap(const Gap &gap) {
        gaps_[gap.from] = gap;
        if (gaps_.size() > kGaps) { // the oldest is taken as removed
            const Gap &oldest = gaps_.begin()->second;
            Break(oldest.line, N(oldest.to - oldest.from + 1) + " record(s) before it removed");
            gaps_.erase(gaps_.begin());
        }
    }

    // What is still missing of a chain was removed.
    void SayGaps() {
        for (const auto &[from, g] : gaps_)
            Break(g.line, N(g.to - g.from + 1) + " record(s) before it removed");
        gaps_.clear();
    }

    // A chain ends where another starts.
    void EndChain() {
        SayGaps();
        waiting_.clear();
        window_.clear();
        last_ = 0;
    }

    FileVerdict *v_;
    std::vector<Found> found_;
    size_t runs_[4] = {kListed, kListed, kListed, kListed}; // each kind's latest run
    long previous_ = 0;                                     // the line before, of those read
    long lastOtherDay_ = 0;                                 // the last chained line of another day
    long torn_ = 0;                                         // lines just before that are no records
    long broken_ = 0; // lines just before that are no chained records
    bool chainingUnchained_ = false;
    long last_ = 0; // the highest sequence of the chain so far
    std::map<long, Seen> window_;
    std::map<long, Waiting> waiting_; // by the sequence they wait for
    std::map<long, Gap> gaps_;        // by their first sequence
    ChainEnd head_;
    long headLine_ = 0;
};

// A line of the reader's warnings, "FILE:LINE: what", as its line and words;
// 0 for one about the whole file.
long WarningLine(const std::string &warning, const std::string &file, std::string *what) {
    const std::string rest = warning.substr(std::min(warning.size(), file.size()));
    if (rest.size() > 1 && rest[0] == ':' && rest[1] >= '0' && rest[1] <= '9') {
        char *end = nullptr;
        const long line = std::strtol(rest.c_str() + 1, &end, 10);
        *what = *end == ':' ? std::string(end + 1 + (end[1] == ' ')) : std::string(end);
        return line;
    }
    *what = rest.rfind(": ", 0) == 0 ? rest.substr(2) : rest;
    return 0;
}

// Follows one file, its verdict filled in but for what only the folder shows.
Follower Follow(const DayFile &day, FileVerdict *verdict) {
    verdict->file = Utf8FromPath(day.path);
    verdict->day = day.day;
    Follower follower(verdict);
    std::vector<std::string> warnings;
    size_t said = 0;
    const auto sayWarnings = [&] {
        for (; said < warnings.size(); ++said) {
            std::string what;
            const long line = WarningLine(warnings[said], verdict->file, &what);
            follower.Skipped(line, what);
        }
    };
    ReadLines(
        day.path,
        [&](const std::string &line, int number) {
            sayWarnings();
            follower.Line(line, number);
        },
        &warnings);
    sayWarnings();
    return follower;
}

// The hash of record seq of a file's chains (the last that has it), or "".
std::string HashAt(const DayFile &day, long seq) {
    std::string hash;
    std::vector<std::string> warnings;
    ReadLines(
        day.path,
        [&](const std::string &line, int) {
            JsonObject object;
            if (!ReadFlatJsonObject(line, &object))
                return;
            const ChainLink link = ParseLink(line, object);
            if (link.chained && link.seq == seq)
                hash = link.hash;
        },
        &warnings);
    return hash;
}

// Whether the day before the file's, in the folder, holds chained records.
bool EarlierChained(const std::vector<DayFile> &all, size_t at, const std::optional<FileEnd> &end) {
    if (at == 0)
        return false;
    if (end && end->day == all[at - 1].day)
        return end->chained > 0;
    return LastChained(LastLinesOf(all[at - 1].path)).seq > 0;
}

// The file's first record follows the day before's last, as it was when the
// day began: a day removed, cut at its end or changed shows.
void CheckDayBefore(const Follower &follower, const std::vector<DayFile> &all,
                    const std::optional<FileEnd> &previous, FileVerdict *v, Follower *breaks) {
    const ChainEnd &head = follower.Head();
    const long line = follower.HeadLine();
    if (head.day.empty())
        return; // the first day of the folder when it began
    const std::string names = "follows record " + N(head.seq) + " of " + head.day;
    if (!IsDay(head.day) || head.day >= v->day)
        return breaks->Break(line, names + ", not a day before this one (changed)");
    const auto before =
        std::find_if(all.begin(), all.end(), [&](const DayFile &d) { return d.day == head.day; });
    if (before == all.end()) {
        if (!all.empty() && all.front().day < head.day)
            breaks->Break(line, names + ", whose file is not in the folder (a day removed)");
        else
            v->note = names + ", whose file is not in the folder (kept elsewhere, or removed)";
        return;
    }
    if (head.seq == 0)
        return; // the day before ended in lines not chained: its own check says so
    FileEnd end;
    if (previous && previous->day == head.day) {
        end = *previous;
    } else {
        FileVerdict quiet;
        Follower other = Follow(*before, &quiet);
        other.Finish();
        end = other.End();
    }
    std::string hash;
    if (const auto at = end.hashes.find(head.seq); at != end.hashes.end())
        hash = at->second;
    else if (head.seq <= end.last)
        hash = HashAt(*before, head.seq);
    if (head.seq > end.last)
        breaks->Break(line, names + ", and that day's chain ends at record " + N(end.last) +
                                ": its last " + N(head.seq - end.last) + " record(s) removed");
    else if (hash != head.hash)
        breaks->Break(line, names + ", which that day's file holds otherwise (that day changed, "
                                    "or this file is not the one that followed it)");
}

} // namespace

bool VerifyJournal(const std::string &folder, const std::string &from, const std::string &to,
                   std::vector<FileVerdict> *files, std::string *error) {
    std::vector<DayFile> all;
    if (!ListDayFiles(folder, "", "", &all, error))
        return false;
    std::optional<FileEnd> previous; // the file just followed
    for (size_t i = 0; i < all.size(); ++i) {
        const DayFile &day = all[i];
        if ((!from.empty() && day.day < from) || (!to.empty() && day.day > to))
            continue;
        FileVerdict verdict;
        Follower follower = Follow(day, &verdict);
        // Only a file wholly from before the chain is unverifiable; one dated
        // after a chained day is not.
        if (verdict.chained == 0 && !follower.ChainingUnchained() &&
            !EarlierChained(all, i, previous))
            follower.FromBeforeTheChain();
        if (follower.HasHead())
            CheckDayBefore(follower, all, previous, &verdict, &follower);
        follower.Finish();
        previous = follower.End();
        files->push_back(verdict);
    }
    return true;
}
