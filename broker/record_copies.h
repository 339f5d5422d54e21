// The copy rule of the records' topic, for a reader of it: the forwarder
// publishes at least once, so a record may come twice, always the same; a
// record of the same folder, file and place in its chain with another hash
// (or under another station) is no copy but a conflict, a changed file or a
// forgery, and is reported, never dropped as a copy.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>

class RecordCopies {
  public:
    enum Seen { kNew, kCopy, kConflict };
    struct Record {
        std::string station; // as its topic names it
        std::string source;  // its folder's id ("" from a forwarder that names none)
        std::string file;    // its day file's name
        long seq = 0;
        std::string hash;
    };
    // Whether the record was seen (kCopy: drop it), or another in its place
    // (kConflict: *first is the station and hash seen first there).
    Seen Take(const Record &record, Record *first = nullptr);
    // The records of the oldest files are forgotten beyond this many.
    static constexpr size_t kMostKept = 200000;

  private:
    using File = std::pair<std::string, std::string>; // source, file
    struct Place {
        std::string station, hash;
    };
    std::map<File, std::map<long, Place>> files_;
    std::deque<File> order_; // the files by their first record, oldest first
    size_t kept_ = 0;
};

// The record's place in its chain from its line and the publish's user
// properties (source, file; a record without them is of the file its time's
// day names). false for a line that is no chained record.
bool RecordPlace(const std::string &station, const std::string &line, const std::string &source,
                 const std::string &file, RecordCopies::Record *record);
