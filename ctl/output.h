// How ovik3ctl prints: plain lines or JSON, device texts made safe for a terminal.
#pragma once

#include "driver/protocol.h"

#include <span>
#include <string>

namespace ctl {

// A device's text (Windows-1252) as UTF-8 with every control character shown
// as \xNN, so that nothing from the line can steer the terminal.
std::string Printable(const char *deviceText);
// The same text as a JSON string, quotes included.
std::string JsonString(const char *deviceText);

// The system's own names (sysfs, file names, settings) are UTF-8, or raw
// bytes: shown as they are, with control characters and bytes that are no
// UTF-8 as \xNN.
std::string PrintableName(const std::string &utf8);
// As a JSON string: JsonName (json_text.h).

// The names of the status bits set, comma-separated (as JSON strings for JSON).
std::string StatusLabels(int status, std::span<const ovik3::StatusBit> bits, bool json);

// Whether what was printed reached standard output; when not, says why on
// standard error (a full disk, a reader gone) once.
bool StandardOutputFailed();

} // namespace ctl
