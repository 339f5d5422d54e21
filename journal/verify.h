// Checks the results journal's chain: that no record of a day's file was
// changed, added, removed or reordered since it was written. It cannot see a
// whole chain written anew, or a day's file removed (docs/results.md).
#pragma once

#include <string>
#include <vector>

struct FileVerdict {
    std::string file;  // its path, UTF-8
    bool whole = true; // every chained record as written, in its place
    long chained = 0;  // records in the chain
    long before = 0;   // records written before the chain began: unverifiable
    std::string where; // the first fault: "LINE: what"
};

// Every day file from one day to another ("" for no bound), in order. false
// with why when the folder cannot be read.
bool VerifyJournal(const std::string &folder, const std::string &from, const std::string &to,
                   std::vector<FileVerdict> *files, std::string *error);
