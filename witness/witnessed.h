// What the witness saw of one results folder's day file: its records in the
// order they came, each checked against the chain before it as the journal's
// reader checks it, copies dropped, and the seq it never saw kept as not
// witnessed (it was away, or the broker dropped what it kept for it), never
// as removed: the checkpoint it signs.
#pragma once

#include "broker/checkpoint.h"

#include <map>
#include <string>

class WitnessedFile {
  public:
    // From the checkpoint published last (read back at the start), or a new
    // one naming its source, file and day.
    explicit WitnessedFile(const Checkpoint &from);

    // Takes a record as it came; whether the checkpoint changed (false for a
    // copy of one seen).
    bool Take(const std::string &line, const std::string &receivedAt);
    const Checkpoint &Now() const { return c_; }
    // Forgets the hashes kept to tell a copy from a conflict, but the last.
    void Forget();

  private:
    void Break(long seq, const std::string &why);
    void Gap(long from, long to);
    // Takes seq out of the gaps; false where it is in none.
    bool Fill(long seq);
    void Keep(long seq, const std::string &hash);

    Checkpoint c_;
    std::map<long, std::string> recent_; // the hashes of the last records, by seq
};
