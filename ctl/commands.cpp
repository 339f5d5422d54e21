#include "ctl/commands.h"
#include "errors/error_classes.h"

#include "ctl/output.h"
#include "ctl/plans.h"
#include "ctl/plant.h"
#include "ctl/ports.h"
#include "ctl/results.h"
#include "driver/holdings.h"
#include "driver/ovik3com.h"
#include "driver/protocol.h"
#include "errors/ZEB_errorV3.h"
#include "journal/journal.h"
#include "platform/serial/failure_words.h"
#include "platform/serial/rs232.h"
#include "platform/serial/traffic_log.h"
#include "platform/settings/settings.h"
#include "platform/settings/system_ports.h"
#include "platform/system/deadline.h"
#include "platform/system/process.h"
#include "platform/text/cp1252.h"
#include "platform/text/formatio.h"
#include "platform/text/json_text.h"
#include "platform/text/line_notation.h"
#include "platform/text/typed_number.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>

namespace ctl {

namespace {

// Every line of the usage under 80 columns, for a console of that width on
// any system; each command's lines are in its row of kCommands.
const char kUsageHead[] = "usage: ovik3ctl [--port N | --device PATH] [--json] [--lang de|en]\n"
                          "                [--trace FILE|-] COMMAND\n"
                          "commands:\n";
const char kUsageOptions[] =
    "options:\n"
    "  --port N                 COM1 to COM8 (default 1)\n"
    "  --device PATH            the serial device to use for the port\n"
    "  --json                   output as JSON\n"
    "  --lang de|en             language of error messages (default de)\n"
    "  --trace FILE|-           log every frame on the line to FILE (- for stderr)\n"
    "  --version                the version, and nothing else\n";

// The watch reads once a second; a line not there yet is tried again as often.
constexpr double kPollSeconds = 1.0;

using ovik3::kStatus1Bits;
using ovik3::kStatus2Bits;

std::atomic<int> g_interrupted{0}; // the signal that ended watch
#ifdef SIGHUP
constexpr int kHangUp = SIGHUP;
#else
constexpr int kHangUp = 0; // Windows has no hang-up signal
#endif

// The catalogue's message for the code, in the language asked for (UTF-8).
std::string ErrorWords(const Invocation &inv, int code) {
    ZEB_Fehlersprache(inv.language);
    return Cp1252ToUtf8(ZEB_Fehlermeldung(code));
}

bool German(const Invocation &inv) {
    return inv.language != 2;
}

// A failure: its code and message on standard error, with the reason where
// one is known (given, or why the line failed: a device server that reset
// the connection is no silent device); with --json also as the command's
// result.
int Fail(const Invocation &inv, int code, const std::string &given = "") {
    const std::string text = ErrorWords(inv, code);
    const std::string reason = given.empty() ? ComFailureWords(inv.port, German(inv)) : given;
    std::fprintf(stderr, "ovik3ctl: error %d: %s\n", code, text.c_str());
    if (!reason.empty())
        std::fprintf(stderr, "ovik3ctl: %s: %s\n", PortName(inv.port).c_str(), reason.c_str());
    if (inv.json) {
        std::printf("{\"error\": {\"code\": %d, \"text\": %s, \"reason\": %s}}\n", code,
                    JsonName(text).c_str(), JsonName(reason).c_str());
        StandardOutputFailed(); // said once; the exit status follows from it
    }
    return 1;
}

// Reads both status bytes; 0 or the driver's code.
int ReadStatus(int port, int address, int status[2]) {
    for (int selector = 1; selector <= 2; ++selector) {
        int result = ZEBOVIK3_StatusLesen(port, address, selector, &status[selector - 1]);
        if (result != 0)
            return result;
    }
    return 0;
}

// Both status bytes; watch's records carry the time they were read.
void PrintStatus(const Invocation &inv, const int status[2], bool timed) {
    if (inv.json)
        std::printf("{%s\"address\": %d, \"status1\": %d, \"status2\": %d, "
                    "\"flags1\": [%s], \"flags2\": [%s]}\n",
                    timed ? ("\"time\": \"" + LocalTimeIso8601() + "\", ").c_str() : "",
                    inv.address, status[0], status[1],
                    StatusLabels(status[0], kStatus1Bits, true).c_str(),
                    StatusLabels(status[1], kStatus2Bits, true).c_str());
    else
        std::printf("status1 0x%02X: %s\nstatus2 0x%02X: %s\n", status[0],
                    StatusLabels(status[0], kStatus1Bits, false).c_str(), status[1],
                    StatusLabels(status[1], kStatus2Bits, false).c_str());
    StandardOutputFailed(); // said once; the exit status follows from it
}

// After a failed transaction: whether the line itself failed (the device or
// its adapter gone), which ends a command that would otherwise go on. Says so.
bool LineFailed(const Invocation &inv, int port, int code) {
    const int failure = GetComFailure(port);
    if (failure >= 0)
        return false;
    Fail(inv, code, ComFailureWords(port, German(inv)));
    return true;
}

// With a journal, what the device holds is read before a start, so that its
// record tells what was tested (a start to every device has no answer).
int ReadWhatTheDeviceHolds(const Invocation &inv, int port) {
    if (JournalFolder().empty() || inv.address == ovik3::kCommonAddress)
        return 0;
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    int result = ZEBOVIK3_IDLesen(port, inv.address, id);
    if (result != 0)
        return result;
    ovik3::HoldId(port, inv.address, id);
    for (const ovik3::Parameter &p : ovik3::kParameters) {
        double value = 0.0;
        if ((result = ZEBOVIK3_ParameterLesen(port, inv.address, p.name, &value)) != 0)
            return result;
        ovik3::HoldValue(port, inv.address, p, value);
    }
    return 0;
}

// With a journal, the identification of the unit whose status is read, so
// that the record names it, or says it is not known (null) where the read
// failed: a status of another unit is no verdict of the test.
void ReadWhoseStatus(const Invocation &inv, int port) {
    if (JournalFolder().empty())
        return;
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    const bool read = ZEBOVIK3_IDLesen(port, inv.address, id) == 0;
    ovik3::HoldId(port, inv.address, read ? id : nullptr);
}

int Start(const Invocation &inv, int port) {
    int result = 0;
    std::string planReason;
    if (inv.plan && (result = WritePlan(inv, port, &planReason)) != 0)
        return Fail(inv, result, planReason);
    result = ReadWhatTheDeviceHolds(inv, port);
    if (result != 0)
        return Fail(inv, result);
    // No test without its record: the start goes out once the record is on
    // disk, right before its frame (what waits on the line waits first).
    if ((result = ZEBOVIK3_AwaitStart(port, inv.address)) != 0)
        return Fail(inv, result);
    const JournalFailure why =
        JournalStart(port, inv.address, German(inv), inv.dut, inv.plan ? &*inv.plan : nullptr);
    if (why.Failed())
        return Fail(inv, kJournalFailed,
                    why.Text() + (German(inv) ? "; die Pr\u00fcfung wurde nicht gestartet"
                                              : "; the test was not started"));
    result = ZEBOVIK3_DeviceFunction(port, inv.address, "start");
    const JournalFailure answer = JournalStartAnswered(
        port, inv.address, result, result != 0 ? ErrorWords(inv, result) : "", German(inv));
    if (result != 0)
        return Fail(inv, result);
    // The device tests: its answer is not on record, which the record's
    // reader says ("no answer recorded"), and so does the failure.
    if (answer.Failed())
        return Fail(inv, kJournalFailed,
                    answer.Text() + (German(inv) ? "; die Pr\u00fcfung l\u00e4uft, ihr Start "
                                                   "ist verzeichnet, seine Antwort nicht"
                                                 : "; the test runs: its start is recorded, its "
                                                   "answer is not"));
    if (inv.json)
        std::printf("{\"address\": %d, \"started\": true}\n", inv.address);
    return 0;
}

int Set(const Invocation &inv, int port) {
    const ovik3::Parameter *p = ovik3::FindParameter(inv.parameter.c_str());
    int result = 0;
    // The record holds the value before and after: with a journal, the one
    // before is read first.
    if (!JournalFolder().empty() && inv.address != ovik3::kCommonAddress) {
        double old = 0.0;
        if ((result = ZEBOVIK3_ParameterLesen(port, inv.address, p->name, &old)) != 0)
            return Fail(inv, result);
        ovik3::HoldValue(port, inv.address, *p, old);
    }
    if ((result = ZEBOVIK3_ParameterSchreiben(port, inv.address, p->name, inv.value)) != 0)
        return Fail(inv, result);
    // What the frame carried, rounded as it was.
    const double written = RoundedAsWritten(inv.value, p->decimals);
    const JournalFailure why = JournalParameterWritten(port, inv.address, *p, written, German(inv));
    if (why.Failed())
        return Fail(inv, kJournalFailed,
                    why.Text() +
                        (German(inv) ? "; der Wert wurde geschrieben" : "; the value was written"));
    if (inv.json)
        std::printf("{\"address\": %d, \"%s\": %.*f, \"written\": true}\n", inv.address, p->name,
                    p->decimals, written);
    return 0;
}

int ScanAddresses(const Invocation &inv, int port) {
    std::string json;
    for (int address = ovik3::kDeviceAddresses.min; address <= ovik3::kDeviceAddresses.max;
         ++address) {
        char id[ZEBOVIK3_ID_BUFFER_SIZE];
        const int result = ZEBOVIK3_IDLesen(port, address, id);
        if (result != 0 && LineFailed(inv, port, result))
            return 1;
        const bool answered = result == 0;
        const bool ours = answered && std::strstr(id, ovik3::kIdPrefix) == id;
        if (inv.json) {
            if (answered)
                json += std::string(json.empty() ? "" : ", ") +
                        "{\"address\": " + std::to_string(address) + ", \"id\": " + JsonString(id) +
                        ", \"ours\": " + (ours ? "true" : "false") + "}";
        } else {
            std::printf("%d %s\n", address,
                        answered ? (Printable(id) + (ours ? "" : " (foreign)")).c_str() : "-");
        }
    }
    if (inv.json)
        std::printf("{\"devices\": [%s]}\n", json.c_str());
    return 0;
}

// Ends the watch: the wait on the line at once, the loop after it.
void Interrupted(int signal) {
    g_interrupted = signal;
    EndAllWaits();
}

void EndedBySignals() {
    // SIGHUP: the terminal hung up, nobody reads on; it ends the watch as
    // SIGTERM does. (A log's rotation is SIGUSR1.)
    for (int signal : {SIGINT, SIGTERM, kHangUp})
        if (signal)
            std::signal(signal, Interrupted);
}

// An outage of the line under watch --keep-going: said once when it begins,
// with its first reason (what follows, such as a refused connection after a
// closed one, is the same outage), and its end.
class Outage {
  public:
    void Goes(const Invocation &inv, int port, const std::string &reason) {
        if (since_ >= 0.0)
            return;
        since_ = MonotonicSeconds();
        if (inv.json)
            std::printf("{\"time\": \"%s\", \"outage\": {\"port\": %d, \"reason\": %s}}\n",
                        LocalTimeIso8601().c_str(), port, JsonName(reason).c_str());
        else
            std::printf("%s %s: %s\n", German(inv) ? "Ausfall" : "outage", PortName(port).c_str(),
                        reason.c_str());
        std::fflush(stdout);
    }
    void Ends(const Invocation &inv, int port) {
        if (since_ < 0.0)
            return;
        const double seconds = MonotonicSeconds() - since_;
        if (inv.json)
            std::printf("{\"time\": \"%s\", \"back\": {\"port\": %d, \"seconds\": %.1f}}\n",
                        LocalTimeIso8601().c_str(), port, seconds);
        else if (German(inv))
            std::printf("%s wieder da nach %.1f s\n", PortName(port).c_str(), seconds);
        else
            std::printf("%s back after %.1f s\n", PortName(port).c_str(), seconds);
        std::fflush(stdout);
        since_ = -1.0;
    }

  private:
    double since_ = -1.0;
};

int Watch(const Invocation &inv, int port, Outage *outage) {
    EndedBySignals();
    bool unitKnown = false; // read again after every failed read: the unit may have changed
    while (!g_interrupted) {
        int status[2];
        if (!unitKnown)
            ReadWhoseStatus(inv, port);
        int result = ReadStatus(port, inv.address, status);
        unitKnown = result == 0 && ovik3::HeldBy(port, inv.address).id.has_value();
        if (g_interrupted)
            break; // what the read got when its wait was cut short
        if (result == 0) {
            outage->Ends(inv, port);
            const JournalFailure why =
                JournalStatus(port, inv.address, status[0], status[1], German(inv));
            PrintStatus(inv, status, true);
            if (why.Failed())
                return Fail(inv, kJournalFailed, why.Text());
        } else if (inv.keepGoing && GetComFailure(port) < 0)
            outage->Goes(inv, port, ComFailureWords(port, German(inv)));
        else if (LineFailed(inv, port, result))
            return 1;
        else if (ZEB_Fehlerklasse(result) != kClassCan) // busy is no failure
            Fail(inv, result);
        // A reader gone (a pipe into head) or a full disk ends the watch: the
        // port is released rather than polled for nobody.
        if (StandardOutputFailed())
            return 1;
        Deadline::In(kPollSeconds).Await(); // a signal ends it too
    }
    // Ended by a signal, as the shell counts it: the port is closed and the
    // log flushed on the way out.
    return 128 + g_interrupted;
}

int WatchStatus(const Invocation &inv, int port) {
    Outage outage;
    return Watch(inv, port, &outage);
}

int Id(const Invocation &inv, int port) {
    char id[ZEBOVIK3_ID_BUFFER_SIZE];
    if (int result = ZEBOVIK3_IDLesen(port, inv.address, id))
        return Fail(inv, result);
    if (inv.json)
        std::printf("{\"address\": %d, \"id\": %s}\n", inv.address, JsonString(id).c_str());
    else
        std::printf("%s\n", Printable(id).c_str());
    return 0;
}

int Get(const Invocation &inv, int port) {
    const int a = inv.address;
    double value = 0.0;
    if (int result = ZEBOVIK3_ParameterLesen(port, a, inv.parameter.c_str(), &value))
        return Fail(inv, result);
    const int decimals = ovik3::FindParameter(inv.parameter.c_str())->decimals;
    value = RoundedAsWritten(value, decimals); // as the panel shows it
    if (inv.json)
        std::printf("{\"address\": %d, \"%s\": %.*f}\n", a, inv.parameter.c_str(), decimals, value);
    else
        std::printf("%.*f\n", decimals, value);
    return 0;
}

int Status(const Invocation &inv, int port) {
    const int a = inv.address;
    int status[2];
    ReadWhoseStatus(inv, port);
    if (int result = ReadStatus(port, a, status))
        return Fail(inv, result);
    const JournalFailure why = JournalStatus(port, a, status[0], status[1], German(inv));
    PrintStatus(inv, status, false);
    if (why.Failed())
        return Fail(inv, kJournalFailed, why.Text());
    return 0;
}

} // namespace

bool WholeNumber(const char *text, long low, long high, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

namespace {

// One command of ovik3ctl: its lines of the usage, how the words after its
// name are taken, and what it does. A command of the line takes an address
// (of the protocol command it sends), then a parameter, then a value, as
// many as its operands, and runs with the port open; the others take their
// own words and open what they need themselves.
struct Command {
    const char *name;
    const char *usage;
    int operands;
    const ovik3::DeviceCommand *sends; // whose addresses it takes
    bool (*parse)(const Command &command, int argc, char **argv, int i, Invocation *inv,
                  std::string *error);
    int (*run)(const Invocation &inv, int port);
    int (*runAlone)(const Invocation &inv);
};

// A device or log path (or a serial number) with a control byte could forge
// a line of the log or steer the terminal: it is refused.
bool PathValue(const char *value, std::string *into) {
    if (!*value || HasControlByte(value))
        return false;
    *into = value;
    return true;
}

// The options before the command; each takes the value after it, or none,
// and says whether it could.
struct Option {
    const char *name;
    bool takesValue;
    bool (*take)(Invocation *inv, const char *value);
};
const Option kOptions[] = {
    {"--json", false, [](Invocation *inv, const char *) { return inv->json = true; }},
    {"--port", true,
     [](Invocation *inv, const char *v) {
         return inv->portGiven = WholeNumber(v, 1, kSystemPorts, &inv->port);
     }},
    {"--device", true, [](Invocation *inv, const char *v) { return PathValue(v, &inv->device); }},
    {"--trace", true, [](Invocation *inv, const char *v) { return PathValue(v, &inv->trace); }},
    {"--lang", true,
     [](Invocation *inv, const char *v) {
         inv->language = !std::strcmp(v, "de") ? 1 : !std::strcmp(v, "en") ? 2 : 0;
         return inv->language != 0;
     }},
};

// The options from argv[*i] on; *i is then the command's place.
bool ParseOptions(int argc, char **argv, int *i, Invocation *inv, std::string *error) {
    for (; *i < argc && std::strncmp(argv[*i], "--", 2) == 0; ++*i) {
        const char *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
        const Option *option = nullptr;
        for (const Option &o : kOptions)
            if (!std::strcmp(argv[*i], o.name))
                option = &o;
        if (option && (!option->takesValue || value) && option->take(inv, value)) {
            *i += option->takesValue ? 1 : 0;
            continue;
        }
        // Built by appending: GCC 12 warns falsely on a chain of + here.
        *error = "bad option '";
        error->append(PrintableName(argv[*i])).append("'");
        if (value)
            error->append(" ").append(PrintableName(value));
        return false;
    }
    if (*i >= argc) {
        *error = kNoCommand;
        return false;
    }
    return true;
}

// ports, or ports set [--system] N PATH.
bool ParsePorts(int argc, char **argv, int i, Invocation *inv, std::string *error) {
    if (argc - i == 0)
        return true;
    inv->system = argc - i == 4 && std::strcmp(argv[i + 1], "--system") == 0;
    const int n = i + (inv->system ? 2 : 1); // N, then PATH
    if (argc - n == 2 && std::strcmp(argv[i], "set") == 0 &&
        WholeNumber(argv[n], 1, kSystemPorts, &inv->port)) {
        inv->path = argv[n + 1];
        // What would not read back as given is refused before the file is touched.
        *error = PortValueProblem(inv->port, inv->path, German(*inv));
        return error->empty();
    }
    *error = "ports takes nothing, or set [--system] N PATH (N 1 to 8)";
    return false;
}

// "-1, 0, 1": the modes a polarity stands for, lowest first.
std::string ModeList() {
    int modes[std::size(ovik3::kPolarities)];
    std::transform(std::begin(ovik3::kPolarities), std::end(ovik3::kPolarities), modes,
                   [](const ovik3::Polarity &p) { return p.mode; });
    std::sort(std::begin(modes), std::end(modes));
    std::string list;
    for (int mode : modes)
        list += (list.empty() ? "" : ", ") + std::to_string(mode);
    return list;
}

// "minwert, maxwert, mode": the parameters' names, in the table's order.
std::string ParameterList() {
    std::string list;
    for (const ovik3::Parameter &p : ovik3::kParameters)
        list += (list.empty() ? "" : ", ") + std::string(p.name);
    return list;
}

// set's value: a decimal comma or a point, as on the panel, and an exponent,
// as scripts print small and large numbers ("1e-3"); within the device's
// range, as the driver checks it, before the port is touched.
bool ParseValue(const char *text, Invocation *inv, std::string *error) {
    if (!ReadNumber(text, &inv->value, kWrittenByAScript)) {
        *error = "value '" + PrintableName(text) + "' is not a number";
        return false;
    }
    // A mode is a polarity: a fraction would go out rounded, unseen.
    const ovik3::Parameter *p = ovik3::FindParameter(inv->parameter.c_str());
    if (p == &ovik3::kMode && !ovik3::PolarityName(inv->value)) {
        *error = inv->parameter + " '" + std::string(text) + "' is none of " + ModeList();
        return false;
    }
    if (!(inv->value >= p->min && inv->value <= p->max)) {
        char range[64];
        std::snprintf(range, sizeof range, "%.*f to %.*f", p->decimals, p->min, p->decimals,
                      p->max);
        *error = inv->parameter + " '" + std::string(text) + "' is not " + range;
        return false;
    }
    return true;
}

// The highest address a command of the line takes: the common address where
// the protocol's command does, else the last device's.
int MaxAddress(const Command &command) {
    const int max = command.sends->addresses.max;
    return max == ovik3::kCommonAddress ? max : std::min(max, ovik3::kDeviceAddresses.max);
}

// A device command's operands, as its line of kCommands says.
bool ParseOperands(const Command &command, int argc, char **argv, int i, Invocation *inv,
                   std::string *error) {
    if (argc - i != command.operands) {
        *error = inv->command + " takes " + std::to_string(command.operands) + " operand(s)";
        return false;
    }
    if (command.operands == 0)
        return true;
    const int min = ovik3::kDeviceAddresses.min, max = MaxAddress(command);
    if (!WholeNumber(argv[i], min, max, &inv->address)) {
        *error = "address '" + PrintableName(argv[i]) + "' is not " + std::to_string(min) + " to " +
                 std::to_string(max);
        return false;
    }
    if (command.operands >= 2) {
        inv->parameter = argv[i + 1];
        if (!ovik3::FindParameter(inv->parameter.c_str())) {
            *error =
                "parameter '" + PrintableName(inv->parameter) + "' is none of " + ParameterList();
            return false;
        }
    }
    return command.operands < 3 || ParseValue(argv[i + 2], inv, error);
}

// watch ADDR --keep-going, or watch --keep-going ADDR.
bool ParseWatch(const Command &command, int argc, char **argv, int i, Invocation *inv,
                std::string *error) {
    if (argc - i == 2) {
        const int option = !std::strcmp(argv[i], "--keep-going")       ? i
                           : !std::strcmp(argv[i + 1], "--keep-going") ? i + 1
                                                                       : 0;
        if (option) {
            inv->keepGoing = true;
            std::rotate(argv + option, argv + option + 1, argv + argc);
            --argc;
        }
    }
    return ParseOperands(command, argc, argv, i, inv, error);
}

// start ADDR [--dut SERIAL] [--plan NAME]: the record names the unit under
// test; the plan's values are written and read back first.
bool ParseStart(const Command &command, int argc, char **argv, int i, Invocation *inv,
                std::string *error) {
    std::string plan;
    bool planGiven = false;
    while (argc - i >= 3 &&
           (!std::strcmp(argv[argc - 2], "--dut") || !std::strcmp(argv[argc - 2], "--plan"))) {
        const bool dut = !std::strcmp(argv[argc - 2], "--dut");
        if (dut ? !inv->dut.empty() : planGiven) {
            *error = std::string(argv[argc - 2]) + " given twice";
            return false;
        }
        if (dut && (!PathValue(argv[argc - 1], &inv->dut) || inv->dut.size() > kDutLimit)) {
            *error = "--dut takes a serial number of 1 to " + std::to_string(kDutLimit) +
                     " characters without control characters";
            return false;
        }
        if (!dut && !PathValue(argv[argc - 1], &plan)) {
            *error = "--plan takes the name of a test plan";
            return false;
        }
        planGiven = planGiven || !dut;
        argc -= 2;
    }
    if (!ParseOperands(command, argc, argv, i, inv, error))
        return false;
    return !planGiven || FindStartPlan(plan, inv, error);
}

bool ParsePlans(const Command &, int argc, char **, int i, Invocation *, std::string *error) {
    if (argc != i) {
        *error = "plans takes no operands";
        return false;
    }
    return true;
}

bool ParseResults(const Command &, int argc, char **argv, int i, Invocation *inv,
                  std::string *error) {
    if (inv->portGiven)
        inv->filter.port = inv->port; // the same as --port after the command
    return ParseResultsOptions(argc, argv, i, inv, error);
}

bool ParsePortsCommand(const Command &, int argc, char **argv, int i, Invocation *inv,
                       std::string *error) {
    return ParsePorts(argc, argv, i, inv, error);
}

int RunPorts(const Invocation &inv) {
    return inv.path.empty() ? ListPorts(inv.json) : SetPort(inv);
}

#ifdef OVIK3_PLANT
bool ParsePlant(const Command &, int argc, char **argv, int i, Invocation *inv,
                std::string *error) {
    return ParsePlantOptions(argc, argv, i, inv, error);
}
int (*const kShowPlant)(const Invocation &) = ShowPlant;
#else
bool ParsePlant(const Command &, int, char **, int, Invocation *, std::string *error) {
    *error = "plant is not built for this system: run it on a Linux machine of the plant";
    return false;
}
int (*const kShowPlant)(const Invocation &) = nullptr;
#endif

// clang-format off
const Command kCommands[] = {
    {"scan",
     "  scan                     ask addresses 1 to 8 for their identification\n",
     0, &ovik3::kIdRead, ParseOperands, ScanAddresses, nullptr},
    {"id",
     "  id ADDR                  the identification of the device at ADDR (1 to 8)\n",
     1, &ovik3::kIdRead, ParseOperands, Id, nullptr},
    {"get",
     "  get ADDR minwert|maxwert|mode\n",
     2, &ovik3::kParameterRead, ParseOperands, Get, nullptr},
    {"set",
     "  set ADDR minwert|maxwert|mode VALUE   (ADDR 9: every device, unanswered)\n",
     3, &ovik3::kParameterWrite, ParseOperands, Set, nullptr},
    {"start",
     "  start ADDR [--dut SERIAL] [--plan NAME]\n"
     "                           start a test (ADDR 9: every device); the\n"
     "                           results journal names the unit under test;\n"
     "                           --plan writes the test plan's values first and\n"
     "                           starts only if they read back as written\n",
     1, &ovik3::kDeviceFunction, ParseStart, Start, nullptr},
    {"plans",
     "  plans                    the test plans of the settings' folder, with their\n"
     "                           versions\n",
     0, nullptr, ParsePlans, nullptr, ListPlans},
    {"status",
     "  status ADDR              both status bytes\n",
     1, &ovik3::kStatusRead, ParseOperands, Status, nullptr},
    {"watch",
     "  watch ADDR [--keep-going]  the status every second until interrupted;\n"
     "                           --keep-going polls on through outages of the\n"
     "                           line, says each and its end, and ends only on\n"
     "                           a signal\n",
     1, &ovik3::kStatusRead, ParseWatch, WatchStatus, nullptr},
    {"results",
     "  results [--from DAY] [--to DAY] [--port N] [--address A] [--dut SERIAL]\n"
     "          [--json|--csv]   the tests the results journal recorded (DAY:\n"
     "                           YYYY-MM-DD; --dut: those of that unit); with\n"
     "                           --verify instead, whether its records are as\n"
     "                           they were written, and with --witness also as\n"
     "                           the plant's witness saw them; with --summary\n"
     "                           [--by day|station|plan|dut] the tests counted:\n"
     "                           verdicts, yield, first-pass yield, retests, causes\n",
     0, nullptr, ParseResults, nullptr, ListResults},
    {"plant",
     "  plant --broker URL [--user NAME --password-file FILE] [--cafile FILE]\n"
     "        [--devices|--json] every stand's latest tests as the plant's MQTT\n"
     "                           broker holds them, refreshed as they come: a row\n"
     "                           for each station, with --devices for each device\n",
     0, nullptr, ParsePlant, nullptr, kShowPlant},
    {"ports",
     "  ports                    the serial devices present, the device of each port\n"
     "  ports set N PATH         COMn stands for PATH (in the user's settings file)\n"
     "  ports set --system N PATH   the same in the system's file (root, or an\n"
     "                           administrator on Windows)\n",
     0, nullptr, ParsePortsCommand, nullptr, RunPorts},
};
// clang-format on

const Command *FindCommand(const std::string &name) {
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

} // namespace

bool ParseArguments(int argc, char **argv, Invocation *inv, std::string *error) {
    int i = 1;
    if (!ParseOptions(argc, argv, &i, inv, error))
        return false;
    inv->command = argv[i++];
    if (const Command *command = FindCommand(inv->command))
        return command->parse(*command, argc, argv, i, inv, error);
    *error = "unknown command '" + PrintableName(inv->command) + "'";
    return false;
}

const char *Usage() {
    static const std::string usage = [] {
        std::string text = kUsageHead;
        for (const Command &c : kCommands)
            text += c.usage;
        return text + kUsageOptions;
    }();
    return usage.c_str();
}

int Run(const Invocation &inv) {
    // The keys this command reads: a fault in another (the forwarder's broker
    // to a device command) is said, and stops nothing.
    // The test plans only for the commands that use them.
    const unsigned plans =
        inv.command == "start" || inv.command == "plans" ? unsigned{kReadsPlans} : 0u;
    SetSettingsKeysRead(inv.command == "plant" ? kReadsEveryKey
                                               : kReadsPorts | kReadsTrace | kReadsResults |
                                                     kReadsStation | kReadsDut | plans);
    const Settings settings = LoadSettings();
    // The stand names the unit of every test: a start without one is a
    // usage error, refused before anything is sent.
    if (inv.command == "start" && inv.dut.empty() && DutRuleOf(settings) == DutRule::kRequired) {
        const std::string error =
            "start needs --dut SERIAL: " + settings.dut.where + " says dut = required";
        std::fprintf(stderr, "ovik3ctl: %s (ovik3ctl --help shows the usage)\n",
                     PrintableName(error).c_str());
        if (inv.json)
            std::printf("{\"error\": {\"usage\": %s}}\n", JsonName(error).c_str());
        return 2;
    }
    for (size_t i = 0; i < settings.warnings.size(); ++i)
        std::fprintf(
            stderr,
            German(inv) ? "ovik3ctl: Warnung: %s (von diesem Befehl nicht gelesen)\n"
                        : "ovik3ctl: warning: %s (not read by this command)\n",
            PrintableName(German(inv) ? settings.warningsGerman[i] : settings.warnings[i]).c_str());
    const Command *command = FindCommand(inv.command);
    if (!command || (!command->run && !command->runAlone))
        return 1; // refused by ParseArguments already
    if (command->runAlone)
        return command->runAlone(inv);
    if (!inv.device.empty())
        SetPortDevice(inv.port, inv.device);
    TrafficLogSpeaks(German(inv));
    if (!inv.trace.empty())
        TrafficLogOpen(inv.trace.c_str());
    int result = ZEBOVIK3_Open(inv.port);
    if (result != 0 && inv.keepGoing) {
        // The line is not there yet: tried again every second, until a signal.
        EndedBySignals();
        Outage outage;
        while (result != 0 && !g_interrupted) {
            outage.Goes(inv, inv.port,
                        ComOpenFailureWords(ComLastOpenFailure(inv.port), German(inv), false));
            if (StandardOutputFailed())
                return 1;
            Deadline::In(kPollSeconds).Await();
            if (!g_interrupted)
                result = ZEBOVIK3_Open(inv.port);
        }
        if (g_interrupted)
            return 128 + g_interrupted;
        outage.Ends(inv, inv.port);
    }
    if (result != 0)
        return Fail(inv, result, OpenFailureExplained(inv.port, German(inv)));
    result = ZEBOVIK3_Timeout(inv.port, ovik3::kPortTimeout);
    if (result != 0) {
        ZEBOVIK3_Close(inv.port);
        return Fail(inv, result);
    }
    const int status = command->run(inv, inv.port);
    ZEBOVIK3_Close(inv.port);
    return status;
}

} // namespace ctl
