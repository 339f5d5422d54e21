// Fuzz target: whatever a device server sends on an RFC 2217 line. The telnet
// reader must take any bytes, in any pieces, without crashing; it never
// yields more data than it got, owes the server at most one refusal for each
// offer, and ends a subnegotiation that goes on too long.
#include "platform/serial/net/telnet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte cuts the rest into pieces, as receives would.
    const size_t piece = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t count = size - 1;
    telnet::Reader reader;
    std::string taken, replies;
    bool failed = false;
    for (size_t at = 0; at < count && !failed; at += piece) {
        const size_t n = std::min(piece, count - at);
        failed = !reader.Take(bytes + at, n, &taken, &replies);
    }
    if (taken.size() > count)
        std::abort();
    if (replies.size() > 2 * 256 * 3 || replies.size() % 3 != 0)
        std::abort();
    if (failed && reader.Error().empty())
        std::abort();
    for (unsigned char code = telnet::kSetBaudRate; code <= telnet::kSetControl; ++code)
        if (reader.Answered(code) < -1)
            std::abort();
    return 0;
}
