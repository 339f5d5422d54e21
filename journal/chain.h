// The journal's records are chained, so that a record changed, added,
// removed or reordered shows: each carries its place in its file's chain
// ("seq", from 1) and a hash ("hash"): SHA-256, in hex, of the hash of the
// record before it, a newline, and the record's own text up to its "seq" and
// a closing brace.
//
// A record that starts a chain is hashed on its own ("" before the newline)
// and says so and why ("chain_start"): it is its day's first ("new day"), or
// the file's last line was no chained record ("after lines not chained": a
// program that does not chain wrote it, or it is no record). It names the
// record it follows ("after_day", "after_seq", "after_hash"): the file's own
// last chained record, or else the last of the day before, so that a day's
// file removed or cut at its end shows in the next. Its date is its "time",
// as every record's: a file copied under another date shows too.
#pragma once

#include "platform/text/json_text.h"

#include <functional>
#include <string>

// A chained record, as the next names what it follows.
struct ChainEnd {
    std::string day;  // YYYY-MM-DD of its file; "" for none
    long seq = 0;     // 0: there is none
    std::string hash; // as written
};

// Why a record starts a chain.
extern const char kChainNewDay[];     // the first line of its day's file
extern const char kChainAfterLines[]; // the file's last line was no chained record

// The record text (a JSON object without its closing brace) completed to
// follow the file's last whole lines (each with its newline; the whole file
// where wholeFile): "seq" and "hash" added, the brace and a newline. Where
// the last line is no chained record, the record starts a chain after the
// last chained record of the lines, else of the whole file (fileEnd), else
// the last of the day before (dayBefore); each is asked only when needed.
std::string ChainedRecord(const std::string &open, const std::string &day,
                          const std::string &lastLines, bool wholeFile,
                          const std::function<ChainEnd()> &fileEnd,
                          const std::function<ChainEnd()> &dayBefore);

// The last chained record of whole lines (each ending in a newline), its day
// left "", or seq 0.
ChainEnd LastChained(const std::string &lines);

// What a line says of its place in the chain.
struct ChainLink {
    bool chained = false; // it carries a sequence and a hash of the form written
    long seq = 0;
    std::string hash;     // as written
    std::string body;     // what the hash is made of, after the hash before and a newline
    std::string start;    // why it starts a chain, or ""
    ChainEnd after;       // what a record that starts a chain follows
    std::string computed; // what its text and the hash before make it (ReadLink)
};
// The link of a line already read as a record.
ChainLink ParseLink(const std::string &line, const JsonObject &object);
// With computed made from the hash of the record before it (which one that
// starts a chain does not take).
ChainLink ReadLink(const std::string &line, const std::string &hashBefore);

// Why a chained record does not go on from the end of its file's chain
// before it ("" where it does), as a reader that takes a file's records in
// their order sees it: its hash does not follow, it starts the day's chain
// anew inside the file, it starts the chain again after another record than
// the file's last, or its seq is not the next. before.seq 0: the file has no
// chained record before it; fileStart: nothing at all is before it. The
// link as ReadLink reads it with before's hash.
std::string ChainStepFault(const ChainEnd &before, bool fileStart, const ChainLink &link);

// Whether a record of the version, in the day's file, must carry its place
// in the chain.
bool VersionChains(const std::string &version, const std::string &day);
