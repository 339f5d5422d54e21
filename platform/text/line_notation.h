// Bytes of the line written readably, as the traffic log and the simulator's
// trace show them: <CR>, <ACK>, <NAK>, <CAN>, and <0xNN> for any other byte
// outside printable ASCII.
#pragma once

#include <string>

std::string LineNotation(const char *bytes, size_t count);
inline std::string LineNotation(const std::string &bytes) {
    return LineNotation(bytes.data(), bytes.size());
}
