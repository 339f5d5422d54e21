// The results journal read as it grows: every whole record after a position,
// in the order of the days and of the lines, each checked against the chain
// before it. A line still being written is left until it is whole.
#pragma once

#include "forward/position.h"

#include <fstream>
#include <string>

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
    JournalTail(std::string folder, const Position &from) : folder_(std::move(folder)), at_(from) {}

    enum Result {
        kRecord,  // *record is the next one
        kNothing, // none whole yet
        kBroken,  // the file cannot go on (cut back, a line beyond any record's
                  // length): why says where; nothing further from it
        kFailed,  // the folder or a file cannot be read: why; try again later
    };
    Result Next(TailRecord *record, std::string *why);
    // Where the next record is read from.
    const Position &At() const { return at_; }

  private:
    // Why the line does not go on from the chain at at_ ("" where it does),
    // and next's seq and hash moved to its own where it is a chained record;
    // *skip where it is none.
    std::string Follows(const std::string &line, const std::string &where, Position *next,
                        bool *skip) const;

    std::string folder_;
    Position at_;
    std::ifstream file_;  // at_'s day file while records come
    std::string fileDay_; // the day file_ was opened for
    bool broken_ = false;
    std::string brokenWhy_;
};
