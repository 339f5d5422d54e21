#include "witness/witnessed.h"

#include "journal/chain.h"
#include "platform/text/json_text.h"

#include <algorithm>

namespace {

// Records whose hash is kept, to tell a copy sent again from a conflict: a
// forwarder sends again at most what was in flight.
constexpr size_t kRecent = 1024;
// Stations named in a checkpoint.
constexpr size_t kStations = 64;

std::string N(long n) {
    return std::to_string(n);
}

} // namespace

WitnessedFile::WitnessedFile(const Checkpoint &from) : c_(from) {
    if (c_.lastSeq > 0)
        recent_[c_.lastSeq] = c_.lastHash;
}

void WitnessedFile::Forget() {
    recent_.clear();
    if (c_.lastSeq > 0)
        recent_[c_.lastSeq] = c_.lastHash;
}

void WitnessedFile::Break(long seq, const std::string &why) {
    if (c_.breaks.size() < kCheckpointListed)
        c_.breaks.push_back({seq, why});
    else
        ++c_.unlisted;
}

void WitnessedFile::Gap(long from, long to) {
    if (c_.unwitnessed.size() < kCheckpointListed)
        c_.unwitnessed.push_back({from, to});
    else // the last gap grows over what lies between: nothing is said of it either way
        c_.unwitnessed.back().to = to;
}

bool WitnessedFile::Fill(long seq) {
    for (auto g = c_.unwitnessed.begin(); g != c_.unwitnessed.end(); ++g) {
        if (seq < g->from || seq > g->to)
            continue;
        const Checkpoint::Gap was = *g;
        g = c_.unwitnessed.erase(g);
        if (seq < was.to)
            g = c_.unwitnessed.insert(g, {seq + 1, was.to});
        if (seq > was.from)
            c_.unwitnessed.insert(g, {was.from, seq - 1});
        return true;
    }
    return false;
}

void WitnessedFile::Keep(long seq, const std::string &hash) {
    recent_[seq] = hash;
    while (recent_.size() > kRecent)
        recent_.erase(recent_.begin());
}

bool WitnessedFile::Take(const std::string &line, const std::string &receivedAt) {
    JsonObject object;
    const bool record = ReadFlatJsonObject(line, &object);
    const ChainLink link = record ? ParseLink(line, object) : ChainLink{};
    if (record) {
        const auto station = object.find("station");
        if (station != object.end() && station->second.kind == JsonValue::kString &&
            c_.stations.size() < kStations &&
            std::find(c_.stations.begin(), c_.stations.end(), station->second.text) ==
                c_.stations.end())
            c_.stations.push_back(station->second.text);
    }
    c_.received = receivedAt;
    if (!link.chained) {
        ++c_.unchained;
        return true;
    }
    const long seq = link.seq;
    if (const auto seen = recent_.find(seq); seen != recent_.end()) {
        if (seen->second == link.hash)
            return false; // a copy
        Break(seq, "record " + N(seq) +
                       " came again with another hash (a conflict: two records in one place of "
                       "the chain)");
        return true;
    }
    if (seq <= c_.lastSeq) {
        if (!Fill(seq))
            return false; // older than the hashes kept: taken as a copy
        ++c_.count;
        if (const auto before = recent_.find(seq - 1); before != recent_.end()) {
            const std::string fault = ChainStepFault({c_.day, seq - 1, before->second}, false,
                                                     ReadLink(line, before->second));
            if (!fault.empty())
                Break(seq, fault);
        }
        Keep(seq, link.hash);
        return true;
    }
    const bool fileStart = c_.count == 0 && c_.unchained == 0 && c_.unwitnessed.empty();
    if (seq > c_.lastSeq + 1 && link.start.empty()) {
        // What lies between was not seen: the hash cannot be checked either.
        Gap(c_.lastSeq + 1, seq - 1);
    } else {
        if (seq > c_.lastSeq + 1)
            Gap(c_.lastSeq + 1, seq - 1);
        const std::string fault = ChainStepFault({c_.day, c_.lastSeq, c_.lastHash}, fileStart,
                                                 ReadLink(line, c_.lastHash));
        // A record that starts a chain after records not seen is checked on
        // its own: only its hash.
        const bool unseenBefore = seq > c_.lastSeq + 1 || (c_.lastSeq == 0 && !fileStart);
        if (!fault.empty() && !(unseenBefore && ReadLink(line, "").computed == link.hash))
            Break(seq, fault);
    }
    ++c_.count;
    c_.lastSeq = seq;
    c_.lastHash = link.hash;
    Keep(seq, link.hash);
    return true;
}
