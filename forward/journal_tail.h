// The results journal read as it grows: every whole record after a position,
// in the order of the days and of the lines, each checked against the chain
// before it. A line still being written is left until it is whole.
#pragma once

#include "forward/position.h"

#include <fstream>
#include <string>

struct TailRecord {
    std::string line; // as the journal holds it, without its newline
    Position after;   // the position once it is published
};

class JournalTail {
  public:
    JournalTail(std::string folder, const Position &from) : folder_(std::move(folder)), at_(from) {}

    enum Result {
        kRecord,  // *record is the next one
        kNothing, // none whole yet
        kBroken,  // the chain does not go on here: why says where; nothing further
        kFailed,  // the folder or a file cannot be read: why; try again later
    };
    Result Next(TailRecord *record, std::string *why);
    // Where the next record is read from.
    const Position &At() const { return at_; }

  private:
    std::string folder_;
    Position at_;
    std::ifstream file_;  // at_'s day file while records come
    std::string fileDay_; // the day file_ was opened for
    bool broken_ = false;
    std::string brokenWhy_;
};
