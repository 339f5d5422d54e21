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

// The bytes of a text in line notation, read as strictly as LineNotation
// writes: printable ASCII but '<', the four names, <0xNN> with two upper-case
// hex digits. false for a text that is none, with the 1-based column where it
// stops being one.
bool FromLineNotation(const std::string &text, std::string *bytes, size_t *badColumn = nullptr);

// A name (a path, a variable's value) as it may be written to a log or a
// terminal: UTF-8 text stays as it is; control bytes, '<', and bytes that are
// no UTF-8 text are written in line notation, so that a name can neither end
// a line nor steer the terminal.
std::string NameNotation(const std::string &name);

// Whether a text holds a control byte (below 0x20, or DEL): a name with one
// could end a line of the log or steer the terminal it is shown on.
bool HasControlByte(const std::string &text);
