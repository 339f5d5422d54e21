/*
 * Turns the command line into an Options value and rejects what the simulator could not run with.
 * ParseOptions walks the arguments once, checking each value as it is read, and then makes the
 * checks that need the whole line: a fault must name a given device, and a link excludes a port.
 * The first problem ends the parse with a message in *error, and the options may then be partly
 * filled, so a caller must not use them after false. Addresses that pass are within
 * kDeviceAddresses, which Line::At relies on for its array index.
 */
#include "sim/options.h"

#include "driver/protocol.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

// Shown for --help and after a parse error. The defaults are written out by hand: the 2 seconds
// repeat testSeconds in Options and must change with it.
const char kUsage[] =
    "usage: ovik3-sim [options]\n"
    "  --device A[:ID]    a device at address A (1 to 8), with identification ID\n"
    "                     (default ZEB-OVIK3-SIM-A); repeat for more devices\n"
    "  --fault A:NAME     start device A with a fault: none silent nak can badack\n"
    "                     badaddr cut long slow bit7 forget\n"
    "  --link PATH        make PATH a symbolic link to the pseudo-terminal\n"
    "  --port PATH        answer on an existing serial device instead\n"
    "  --trace FILE       log every frame received and sent (- for standard error)\n"
    "  --test-seconds S   how long a started test runs (default 2)\n"
    "  --no-pacing        send at once instead of at 9600 baud, 7O1\n"
    "  --until-eof        end when standard input closes\n"
    "  --help             this text\n"
    "  --version          the version\n";

namespace {

bool ParseAddress(const std::string &text, int *address, std::string *error) {
    const ovik3::Range &addresses = ovik3::kDeviceAddresses;
    // One character is required, so "10" and "05" fail on length. "a" minus "0" gives 49 and fails
    // the range. *address is left alone on failure.
    if (text.size() != 1 || !addresses.Holds(text[0] - '0')) {
        *error = "address '" + text + "' is not " + std::to_string(addresses.min) + " to " +
                 std::to_string(addresses.max);
        return false;
    }
    *address = text[0] - '0';
    return true;
}

} // namespace

bool ValidId(const std::string &id, std::string *error) {
    if (id.empty() || id.size() > static_cast<size_t>(ovik3::kIdLengthMax)) {
        *error = "identification '" + id + "' must have 1 to " +
                 std::to_string(ovik3::kIdLengthMax) + " characters";
        return false;
    }
    for (unsigned char c : id) {
        // Space (0x20) and DEL (0x7F) are refused, "~" (0x7E) is the last character allowed.
        if (c <= 0x20 || c > 0x7E) {
            *error = "identification '" + id +
                     "' may hold only printable characters without white space";
            return false;
        }
    }
    return true;
}

bool ParseOptions(int argc, char **argv, Options *options, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so the value is not read again as an option. Whatever follows
        // is taken: "--link --port" sets the link to "--port".
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--device") {
            if (!value(&v))
                return false;
            // The first colon splits: "5:A:B" is address 5 with identification "A:B". Plain "5"
            // gets the default, while "5:" gives an empty identification, which ValidId refuses.
            size_t colon = v.find(':');
            int address = 0;
            if (!ParseAddress(v.substr(0, colon), &address, error))
                return false;
            std::string id =
                colon == std::string::npos ? Line::DefaultId(address) : v.substr(colon + 1);
            if (!ValidId(id, error))
                return false;
            // Each address has one slot in Line, so a second device there would replace the first.
            for (const auto &d : options->devices) {
                if (d.first == address) {
                    *error = "address " + std::to_string(address) + " is given twice";
                    return false;
                }
            }
            options->devices.emplace_back(address, id);
        } else if (arg == "--fault") {
            if (!value(&v))
                return false;
            size_t colon = v.find(':');
            int address = 0;
            Fault fault;
            if (colon == std::string::npos) {
                *error = "--fault takes A:NAME";
                return false;
            }
            if (!ParseAddress(v.substr(0, colon), &address, error))
                return false;
            if (!FaultFromName(v.substr(colon + 1), &fault)) {
                *error = "unknown fault '" + v.substr(colon + 1) + "'";
                return false;
            }
            options->faults.emplace_back(address, fault);
        } else if (arg == "--link" || arg == "--port" || arg == "--trace") {
            if (!value(&v))
                return false;
            // An empty path means "not given" to main, so accepting one would silently ignore the
            // option.
            if (v.empty()) {
                *error = arg + " needs a path";
                return false;
            }
            (arg == "--link"   ? options->link
             : arg == "--port" ? options->port
                               : options->trace) = v;
        } else if (arg == "--test-seconds") {
            if (!value(&v))
                return false;
            char *end = nullptr;
            // strtod sets errno on overflow, as for "1e999", but does not clear it. The end check
            // refuses "2s", the empty check a text with no number at all, and isfinite "nan",
            // which passes both range comparisons.
            errno = 0;
            double seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
                seconds < 0.0 || seconds > 3600.0) {
                *error = "--test-seconds takes 0 to 3600";
                return false;
            }
            options->testSeconds = seconds;
        } else if (arg == "--no-pacing") {
            options->pacing = false;
        } else if (arg == "--until-eof") {
            options->untilEof = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Checked after the loop so that --fault may stand before the --device it belongs to.
    for (const auto &f : options->faults) {
        bool known = false;
        for (const auto &d : options->devices)
            known = known || d.first == f.first;
        if (!known) {
            *error = "--fault names address " + std::to_string(f.first) + ", which has no device";
            return false;
        }
    }
    if (!options->link.empty() && !options->port.empty()) {
        *error = "--link is for the pseudo-terminal; it does not go with --port";
        return false;
    }
    return true;
}

} // namespace sim
