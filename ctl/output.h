// How ovik3ctl prints: plain lines or JSON, device texts made safe for a terminal.
#pragma once

#include <string>

namespace ctl {

// A device's text (Windows-1252) as UTF-8 with every control character shown
// as \xNN, so that nothing from the line can steer the terminal.
std::string Printable(const char *deviceText);
// The same text as a JSON string, quotes included.
std::string JsonString(const char *deviceText);

} // namespace ctl
