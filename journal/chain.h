// The journal's records are chained, so that a record changed, added,
// removed or reordered shows: each carries its sequence in its file ("seq",
// from 1) and a hash ("hash"): SHA-256, in hex, of the hash of the record
// before it in the file ("" for the first), a newline, and the record's own
// text up to its "seq" and a closing brace.
#pragma once

#include <string>

// The record text (a JSON object without its closing brace) completed to
// follow lastLine, the file's last whole line: "seq" and "hash" added, the
// brace and a newline.
std::string ChainedRecord(const std::string &open, const std::string &lastLine);

// What a line says of its place in the chain.
struct ChainLink {
    bool chained = false; // it carries a sequence and a hash of the form written
    long seq = 0;
    std::string hash;     // as written
    std::string computed; // what its text and the hash before make it
};
ChainLink ReadLink(const std::string &line, const std::string &hashBefore);
