// Where the forwarder stands in the results journal: for each day file it
// follows, the byte after the last record the broker acknowledged, and that
// record's sequence and hash, from which the chain goes on. Kept in the
// state file, written only after the broker's acknowledgement (and put in
// place whole).
#pragma once

#include <map>
#include <string>

struct Position {
    std::string day;  // YYYY-MM-DD; "" before the first record
    long offset = 0;  // in that day's file
    long seq = 0;     // the last record's sequence (0: none yet)
    std::string hash; // its hash ("" before the first)
};

// The day files followed, by day: every file of a day from the oldest on.
using Positions = std::map<std::string, Position>;

// false with why when the file is there but is no state file of ours; a file
// that is not there is the start. A state file of one day (the first form)
// is read as that day's.
bool LoadPositions(const std::string &file, Positions *positions, std::string *why);
bool SavePositions(const std::string &file, const Positions &positions, std::string *why);
