// Bytes of the line written readably, as the traffic log and the simulator's
// trace show them: <CR>, <ACK>, <NAK>, <CAN>, and <0xNN> for any other byte
// outside printable ASCII and for '<' itself, so that the text reads back
// without ambiguity.
#pragma once

#include <string>

std::string LineNotation(const char *bytes, size_t count);
inline std::string LineNotation(const std::string &bytes) {
    return LineNotation(bytes.data(), bytes.size());
}

// The bytes of a text in line notation; false for a text that is none.
bool FromLineNotation(const std::string &text, std::string *bytes);
