/*
 * Builds and takes apart the tail of a journal line, where its sequence and hash stand.
 * ChainedRecord draws both from the file's last line, so no other record may be appended between
 * reading that line and writing the new one. ReadLink recomputes the hash the same way, so the
 * hashed text must change in both together.
 */
#include "journal/chain.h"

#include "platform/system/sha256.h"
#include "platform/text/json_text.h"

#include <cctype>

namespace {

const char kHashField[] = ", \"hash\": \"";
constexpr size_t kHashDigits = 64;

// The sequence a line carries: its "seq", or 0.
long SeqOf(const std::string &line) {
    JsonObject object;
    if (!ReadFlatJsonObject(line, &object))
        return 0;
    const auto seq = object.find("seq");
    return seq != object.end() && seq->second.kind == JsonValue::kNumber
               ? static_cast<long>(seq->second.number)
               : 0;
}

} // namespace

std::string ChainedRecord(const std::string &open, const std::string &lastLine) {
    const ChainLink before = ReadLink(lastLine, "");
    // An empty or unparsable last line counts as 0, so the new record gets 1 and hashes after "".
    const std::string body = open + ", \"seq\": " + std::to_string(SeqOf(lastLine) + 1);
    const std::string hash = Sha256Hex((before.chained ? before.hash : "") + "\n" + body + "}");
    return body + kHashField + hash + "\"}\n";
}

ChainLink ReadLink(const std::string &line, const std::string &hashBefore) {
    ChainLink link;
    const size_t at = line.rfind(kHashField);
    // Wraps when nothing was found, so npos is tested before it is used.
    const size_t digits = at + sizeof kHashField - 1;
    if (at == std::string::npos || line.size() != digits + kHashDigits + 2 ||
        line.compare(digits + kHashDigits, 2, "\"}") != 0)
        return link;
    link.hash = line.substr(digits, kHashDigits);
    for (char c : link.hash)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return link;
    link.seq = SeqOf(line);
    link.chained = link.seq > 0;
    link.computed = Sha256Hex(hashBefore + "\n" + line.substr(0, at) + "}");
    return link;
}
