// The results journal read as it grows: every whole record after the
// positions, each checked against the chain before it. Every day file is
// followed, whatever the clocks of the stands that write it say, so that a
// stand whose clock is behind still adds to yesterday's file while others
// write today's. A line still being written is left until it is whole.
#pragma once

#include "forward/position.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

struct TailRecord {
    std::string line; // as the journal holds it, without its newline
    Position before;  // where it begins
    Position after;   // the position once it is published
    // Where the chain breaks at this line, why ("" where it goes on); the
    // line is then a record that does not follow (published all the same,
    // and the chain goes on from it) or, where skip, no chained record at
    // all (torn by a crash, or from a program that does not chain): stepped
    // over, the chain going on from the record before it.
    std::string broken;
    bool skip = false;
};

class JournalTail {
  public:
    // From the positions on: their days' files, and every later day's from
    // its start (every day's where there are none). A day file is left once
    // it has been quiet for graceSeconds after a newer one appeared (Leave).
    JournalTail(std::string folder, const Positions &from, double graceSeconds)
        : folder_(std::move(folder)), grace_(graceSeconds) {
        for (const auto &[day, at] : from)
            files_[day].at = at;
    }

    enum Result {
        kRecord,  // *record is the next one
        kNothing, // none whole yet
        kBroken,  // a file cannot go on (cut back, a line beyond any record's
                  // length): why says where, *record->before too; nothing
                  // further from that file
        kFailed,  // the folder or a file cannot be read: why; try again later
    };
    // The next whole record of the files followed: the oldest day's first.
    Result Next(TailRecord *record, std::string *why);
    // Leaves the oldest days' files that have come to their end and have
    // been quiet past the grace since a newer one appeared: their days, for
    // the caller to forget. Only when none of their records is in flight.
    std::vector<std::string> Leave();

  private:
    struct Followed {
        Position at;
        double quietSince = -1.0; // when it last grew or a newer one appeared
        long size = -1;           // as last seen
        bool broken = false;
    };
    enum Read { kRead, kEnd, kCannot, kCutBack };
    Read ReadFrom(const std::string &day, Followed *f, TailRecord *record, std::string *why);
    // Why the line does not go on from the chain at at ("" where it does),
    // and next's seq and hash moved to its own where it is a chained record;
    // *skip where it is none.
    static std::string Follows(const Position &at, const std::string &line,
                               const std::string &where, Position *next, bool *skip);

    std::string folder_;
    double grace_;
    std::map<std::string, Followed> files_;
    std::string current_; // the day file_ is open for, while it has records
    std::ifstream file_;
};
