// Where the forwarder stands in the results journal: the day file, the byte
// after the last record the broker acknowledged, and that record's sequence
// and hash, from which the chain goes on. Kept in the state file, written
// only after the broker's acknowledgement (and put in place whole).
#pragma once

#include <string>

struct Position {
    std::string day;  // YYYY-MM-DD; "" before the first record
    long offset = 0;  // in that day's file
    long seq = 0;     // the last record's sequence (0: none yet)
    std::string hash; // its hash ("" before the first)
};

// false with why when the file is there but is no state file of ours; a file
// that is not there is the start.
bool LoadPosition(const std::string &file, Position *position, std::string *why);
bool SavePosition(const std::string &file, const Position &position, std::string *why);
