// Checks the results journal's chain: that no record of a day's file was
// changed, added, removed or reordered since it was written, that a day's
// file holds its own day's records, and that each day follows the one
// before as it was when the day began. Every break is named, not only the
// first. It cannot see a whole chain written anew, or the last records of
// the newest day cut off (docs/results.md).
#pragma once

#include <string>
#include <vector>

struct ChainBreak {
    long first = 0, last = 0; // its lines; last == first for one line
    std::string what;
};

struct FileVerdict {
    std::string file;               // its path, UTF-8
    std::string day;                // YYYY-MM-DD
    long chained = 0;               // records with their place in the chain
    long before = 0;                // records of a file wholly from before the chain: unverifiable
    std::vector<ChainBreak> breaks; // in the order of their lines
    long unlisted = 0;              // breaks beyond those listed
    std::string note;               // what could not be checked, which is no break, or ""
    bool Whole() const { return breaks.empty() && unlisted == 0; }
};

// Every day file from one day to another ("" for no bound), in order. false
// with why when the folder cannot be read.
bool VerifyJournal(const std::string &folder, const std::string &from, const std::string &to,
                   std::vector<FileVerdict> *files, std::string *error);
