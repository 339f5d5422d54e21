// The simulator's command line.
#pragma once

#include "sim/device.h"

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct Options {
    std::vector<std::pair<int, std::string>> devices; // address, identification
    std::vector<std::pair<int, Fault>> faults;
    std::string link;  // symbolic link to the pseudo-terminal
    std::string port;  // an existing serial device instead of a pseudo-terminal
    std::string trace; // file, or "-" for standard error
    bool pacing = true;
    double testSeconds = 2.0;
    bool untilEof = false;
    bool help = false;
    bool version = false;
};

extern const char kUsage[];

// false with a message for the operator when the command line is not usable.
bool ParseOptions(int argc, char **argv, Options *options, std::string *error);

// Checks an identification text: 1 to kIdLengthMax printable ASCII characters, no white space.
bool ValidId(const std::string &id, std::string *error);

} // namespace sim
