/*
 * Builds the chained journal records and checks them. ChainedRecord looks at the file's last line:
 * if that is a chained record, the new one takes the next seq and hashes on from it; otherwise it
 * starts a chain and names what it follows. ParseLink takes such a line apart, ReadLink recomputes
 * its hash, and ChainStepFault compares the result with the chain's end so far. Writer and reader
 * must hash the same bytes, so ChainedRecord's layout and ParseLink's cuts have to change
 * together.
 */
#include "journal/chain.h"

#include "platform/system/sha256.h"

#include <cctype>
#include <cstdlib>

const char kChainNewDay[] = "new day";
const char kChainAfterLines[] = "after lines not chained";

namespace {

const char kHashField[] = ", \"hash\": \"";
constexpr size_t kHashDigits = 64;

// Since when each version's records carry their place in the chain: the
// builds of 1.1.0 chain from 2026-12-18 on (its first builds wrote the
// journal without the chain); every later version does.
constexpr int kChainsFrom[] = {1, 1, 0};
const char kChainsFromDay[] = "2026-12-18";

std::string Text(const JsonObject &o, const char *key) {
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == JsonValue::kString ? it->second.text : "";
}

// Gives 0 for a field that is absent, not a number, below 1, above 1e15 or not whole, so 2.5 reads
// as 0. Callers take 0 as "none", since seq counts from 1.
long Whole(const JsonObject &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || it->second.kind != JsonValue::kNumber || it->second.number < 1 ||
        it->second.number > 1e15 || it->second.number != static_cast<long>(it->second.number))
        return 0;
    return static_cast<long>(it->second.number);
}

bool IsHash(const std::string &text) {
    if (text.size() != kHashDigits)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The line that ends at end (its newline) in lines.
std::string LineBefore(const std::string &lines, size_t end) {
    // The search starts one before end so as not to find the line's own newline. In "a\nb\n" with
    // end 3 it finds 1, begin is 2 and the line is "b".
    const size_t from = end == 0 ? std::string::npos : lines.rfind('\n', end - 1);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    return lines.substr(begin, end - begin);
}

ChainLink LinkOf(const std::string &line) {
    JsonObject object;
    return ReadFlatJsonObject(line, &object) ? ParseLink(line, object) : ChainLink{};
}

std::string JsonOrNull(const std::string &text, bool known) {
    return known ? JsonName(text) : "null";
}

} // namespace

ChainLink ParseLink(const std::string &line, const JsonObject &object) {
    ChainLink link;
    const size_t at = line.rfind(kHashField);
    const size_t digits = at + sizeof kHashField - 1;
    // The hash must close the line: 64 digits, a quote and the brace, with no newline after. npos
    // is tested first because digits has wrapped round in that case.
    if (at == std::string::npos || line.size() != digits + kHashDigits + 2 ||
        line.compare(digits + kHashDigits, 2, "\"}") != 0)
        return link;
    link.hash = line.substr(digits, kHashDigits);
    // The raw cut must match the parsed field. On a mismatch hash is already filled while chained
    // stays false, so chained is what callers have to test.
    if (!IsHash(link.hash) || Text(object, "hash") != link.hash)
        return link;
    link.seq = Whole(object, "seq");
    link.chained = link.seq > 0;
    link.body = line.substr(0, at) + "}";
    link.start = Text(object, "chain_start");
    if (!link.start.empty()) {
        link.after.day = Text(object, "after_day");
        link.after.seq = Whole(object, "after_seq");
        link.after.hash = Text(object, "after_hash");
    }
    return link;
}

ChainLink ReadLink(const std::string &line, const std::string &hashBefore) {
    ChainLink link = LinkOf(line);
    if (link.chained)
        link.computed = Sha256Hex((link.start.empty() ? hashBefore : "") + "\n" + link.body);
    return link;
}

std::string ChainStepFault(const ChainEnd &before, bool fileStart, const ChainLink &link) {
    if (link.computed != link.hash)
        return "its hash does not follow (changed)";
    if (link.start == kChainNewDay)
        return fileStart ? "" : "it starts the day's chain anew in the middle of the file";
    if (!link.start.empty()) {
        // Restarted after lines not chained: on from the file's own last
        // record, or from 1 where the file holds none.
        const bool onFromFile = link.after.day == before.day && link.after.seq == before.seq &&
                                link.after.hash == before.hash && link.seq == before.seq + 1;
        // With before at record 7, the restart must name that record's day, seq and hash and carry
        // seq 8. The caller has to fill in before.day for this, as LastChained leaves it empty.
        if (!onFromFile && !(before.seq == 0 && link.seq == 1))
            return "it starts the chain again after record " + std::to_string(link.after.seq) +
                   " of " + (link.after.day.empty() ? "none" : link.after.day) +
                   ", not after the file's last record";
        return "";
    }
    if (link.seq != before.seq + 1)
        return "record " + std::to_string(link.seq) + " after " + std::to_string(before.seq);
    return "";
}

ChainEnd LastChained(const std::string &lines) {
    for (size_t nl = lines.rfind('\n'); nl != std::string::npos;) {
        // Steps back a line at a time; text after the last newline is not looked at. At the first
        // line from is npos, which ends the loop.
        const size_t from = nl == 0 ? std::string::npos : lines.rfind('\n', nl - 1);
        const size_t begin = from == std::string::npos ? 0 : from + 1;
        const ChainLink link = LinkOf(lines.substr(begin, nl - begin));
        if (link.chained)
            return {"", link.seq, link.hash};
        nl = from;
    }
    return {};
}

std::string ChainedRecord(const std::string &open, const std::string &day,
                          const std::string &lastLines, bool wholeFile,
                          const std::function<ChainEnd()> &fileEnd,
                          const std::function<ChainEnd()> &dayBefore) {
    const ChainLink last =
        lastLines.empty() ? ChainLink{} : LinkOf(LineBefore(lastLines, lastLines.size() - 1));
    std::string body;
    std::string before; // the hash the record follows
    if (last.chained) {
        body = open + ", \"seq\": " + std::to_string(last.seq + 1);
        before = last.hash;
    } else {
        // The chain starts anew, and says what it follows.
        const bool newDay = lastLines.empty() && wholeFile;
        ChainEnd after;
        if (!newDay) {
            after = LastChained(lastLines);
            // Where the lines are only the file's tail, a chained record may still stand before
            // them, so the costlier fileEnd is asked.
            if (after.seq == 0 && !wholeFile)
                after = fileEnd();
            if (after.seq > 0)
                after.day = day;
        }
        if (after.seq == 0)
            after = dayBefore();
        // An earlier day's count does not go on here: after record 12 of this file the new one
        // gets 13, after record 12 of the day before it gets 1.
        const bool inFile = after.day == day && after.seq > 0;
        body = open + ", \"chain_start\": \"" + (newDay ? kChainNewDay : kChainAfterLines) +
               "\", \"after_day\": " + JsonOrNull(after.day, !after.day.empty()) +
               ", \"after_seq\": " + (after.seq > 0 ? std::to_string(after.seq) : "null") +
               ", \"after_hash\": " + JsonOrNull(after.hash, after.seq > 0) +
               ", \"seq\": " + std::to_string(inFile ? after.seq + 1 : 1);
    }
    // For a record that starts a chain before is still "", as ReadLink expects; its tie to the
    // record it follows is after_hash, inside the hashed body.
    return body + kHashField + Sha256Hex(before + "\n" + body + "}") + "\"}\n";
}

bool VersionChains(const std::string &version, const std::string &day) {
    int parts[3] = {0, 0, 0};
    const char *at = version.c_str();
    // Parts left out count as 0: "1.2" reads as 1, 2, 0 and chains whatever the day, "1.0.9" does
    // not, and "1.1.0" is decided by the day.
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*at)); ++i) {
        char *end = nullptr;
        parts[i] = static_cast<int>(std::strtol(at, &end, 10));
        at = *end == '.' ? end + 1 : end;
    }
    if (at == version.c_str())
        return false; // no version of ours
    for (int i = 0; i < 3; ++i)
        if (parts[i] != kChainsFrom[i])
            return parts[i] > kChainsFrom[i];
    return day >= kChainsFromDay;
}
