/*
 * Turns one line of text into a change to, or a report on, a simulated device and returns the
 * answer line. RunControl checks the verb, then the address, then (except for add) that a device
 * is there, and last the arguments, so later steps may rely on earlier ones. Settings go straight
 * into the Device that Line::At returns, where the frame handling picks them up. A refused command
 * leaves the device as it was.
 */
#include "sim/control.h"

#include "sim/options.h"

#include "driver/protocol.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace sim {
namespace {

// Takes the whole text or nothing: 12.5x stops at the x and is refused, as are inf, nan and values
// that overflow. *value is written even when the result is false.
bool Number(const std::string &text, double *value) {
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(*value);
}

// Base 0 lets the prefix choose: 0x1F is 31, and 010 is octal 8. *value stays untouched on
// failure.
bool Byte(const std::string &text, int *value) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > 255)
        return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

std::string Describe(const Line &line, int address) {
    const Device &d = line.At(address);
    char text[256];
    std::string values;
    for (const ovik3::Parameter &p : ovik3::kParameters) {
        std::snprintf(text, sizeof text, " %s=%.*f", p.name, p.decimals, d.Value(p));
        values += text;
    }
    std::snprintf(text, sizeof text,
                  "device %d id=%s%s measured=%.1f "
                  "status1=0x%02X status2=0x%02X testing=%d fault=%s%s%s",
                  address, d.id.c_str(), values.c_str(), d.measured, line.Status(d, 1),
                  line.Status(d, 2), d.testing ? 1 : 0, FaultName(d.fault),
                  d.faultCommand.empty() ? "" : " on ", d.faultCommand.c_str());
    return text;
}

std::string RunControl(Line &line, const std::string &command, bool *quit) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return "error empty command";
    const std::string &verb = words[0];
    if (verb == "quit" && words.size() == 1) {
        *quit = true;
        return "ok quit";
    }
    static const char *const kVerbs[] = {"fault", "status", "internal", "measure",
                                         "add",   "remove", "show"};
    bool known = false;
    for (const char *v : kVerbs)
        known = known || verb == v;
    if (!known)
        return "error unknown command '" + verb + "'";
    const ovik3::Range &addresses = ovik3::kDeviceAddresses;
    // The one-character test keeps addresses to a single digit, and Holds must pass before
    // Line::At is called.
    if (words.size() < 2 || words[1].size() != 1 || !addresses.Holds(words[1][0] - '0'))
        return "error " + verb + ": the second word must be an address " +
               std::to_string(addresses.min) + " to " + std::to_string(addresses.max);
    const int address = words[1][0] - '0';
    Device &d = line.At(address);
    const std::string done = "ok " + command;

    // Must precede the presence check, since add wants a free address. With too many words it
    // falls through to the errors below.
    if (verb == "add" && words.size() <= 3) {
        std::string id = words.size() == 3 ? words[2] : Line::DefaultId(address);
        std::string error;
        if (d.present)
            return "error add: address " + words[1] + " has a device";
        if (!ValidId(id, &error))
            return "error add: " + error;
        // Starting from a fresh Device drops the settings an earlier one at this address had.
        d = Device();
        d.present = true;
        d.id = id;
        return done;
    }
    if (!d.present)
        return "error " + verb + ": no device at address " + words[1];
    if (verb == "remove" && words.size() == 2) {
        d = Device();
        return done;
    }
    if (verb == "show" && words.size() == 2)
        return "ok " + Describe(line, address);
    if (verb == "fault" && (words.size() == 3 || (words.size() == 4 && words[3].size() == 3))) {
        Fault fault;
        if (!FaultFromName(words[2], &fault))
            return "error fault: unknown fault '" + words[2] + "'";
        d.fault = fault;
        d.faultCommand = words.size() == 4 ? words[3] : "";
        return done;
    }
    if (verb == "status" && words.size() == 4 && (words[2] == "1" || words[2] == "2")) {
        // -1 is what auto stores: Line::Status forces a byte only when its entry is 0 or more.
        // "status 1 2 0x41" puts 65 into forcedStatus[1].
        int value = -1;
        if (words[3] != "auto" && !Byte(words[3], &value))
            return "error status: the value must be 0 to 255 or auto";
        d.forcedStatus[words[2][0] - '1'] = value;
        return done;
    }
    if (verb == "internal" && words.size() == 3 && (words[2] == "on" || words[2] == "off")) {
        d.internalFault = words[2] == "on";
        return done;
    }
    double value = 0.0;
    if (verb == "measure" && words.size() == 3) {
        if (!Number(words[2], &value))
            return "error measure: not a number";
        // Line::Settle has this judged when a test ends, so a change during a test still counts
        // for it.
        d.measured = value;
        return done;
    }
    return "error " + verb + ": wrong arguments in '" + command + "'";
}

} // namespace sim
