#include "platform/serial/traffic_log.h"

#include "platform/serial/com_errors.h"
#include "platform/serial/failure_words.h"
#include "platform/settings/settings.h"
#include "platform/settings/system_ports.h"
#include "platform/text/line_notation.h"

#include "platform/serial/traffic_log_system.h"
#include "platform/system/files.h"
#include "platform/system/process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

FILE *g_log = nullptr;
bool g_chosen = false;
std::string g_path;
// A frame coming in, per port, and when its first byte came.
struct Incoming {
    std::string bytes;
    std::string time;
};
std::map<int, Incoming> g_received;
std::map<int, std::string> g_opened; // what each open port's "open" line said

int g_failure = 0; // errno: said on standard error, not yet taken by the program
std::string g_failedPath;
int g_lost = 0; // why the log asked for is not written now (tried again later), or 0

bool g_german = false; // the language of what is said on standard error

// Said once for each new reason: the log is tried again at every port opened.
void Report(int error) {
    if (error != g_lost) {
        std::fprintf(stderr,
                     g_german ? "ovik3: Leitungsprotokoll %s: %s%s; es geht ohne Protokoll weiter\n"
                              : "ovik3: traffic log %s: %s%s; going on without it\n",
                     NameNotation(g_path).c_str(), FileFailureWords(error, g_german).c_str(),
                     LogAccessHint(g_path, error, g_german).c_str());
        g_failure = error;
        g_failedPath = g_path;
    }
    g_lost = error ? error : kNotARegularFile;
}

void Close() {
    if (g_log && g_log != stderr)
        std::fclose(g_log);
    g_log = nullptr;
}

} // namespace

namespace {

void Write(const std::string &line);
void Line(int port, const char *what, const std::string &text,
          const std::string &time = LocalTimeIso8601());

// Opens the file named; false, with the reason said once, when it cannot be
// a log.
bool OpenFile() {
    int error = 0;
    g_log = OpenLogFile(g_path, &error);
    if (!g_log)
        Report(error);
    return g_log != nullptr;
}

// Every line: its time, and the process that wrote it (several programs may
// share one log).
std::string Stamp(const std::string &time) {
    return time + " [" + std::to_string(ProcessId()) + "] ";
}

// Who writes from here on: the program, its version and its process.
void Header() {
    Write(Stamp(LocalTimeIso8601()) + "log open " + ProgramName() + " " + OVIK3_VERSION + " pid " +
          std::to_string(ProcessId()));
}

// A new file after a rotation, or the file back after it could not be
// written, says again which device each open port is.
void Reopen() {
    Close();
    const bool wasLost = g_lost != 0;
    if (!OpenFile())
        return;
    if (wasLost)
        std::fprintf(stderr,
                     g_german ? "ovik3: Leitungsprotokoll %s: wird wieder geschrieben\n"
                              : "ovik3: traffic log %s: written again\n",
                     NameNotation(g_path).c_str());
    g_lost = 0;
    Header();
    for (const auto &[port, device] : g_opened)
        Line(port, "open", device);
}

// Whether lines are written now: a rotation asked for opens the file anew,
// and a file that failed is tried again then and at every port opened.
bool Writing(bool retry = false) {
    const bool file = !g_path.empty() && g_log != stderr;
    if (RotationAsked() && file && (g_log || g_lost))
        Reopen();
    else if (retry && g_lost && file)
        Reopen();
    return g_log != nullptr;
}

void Write(const std::string &line) {
    if (!g_log)
        return;
    if (std::fprintf(g_log, "%s\n", line.c_str()) < 0 || std::fflush(g_log) != 0) {
        Report(errno);
        Close();
    }
}

void Line(int port, const char *what, const std::string &text, const std::string &time) {
    if (Writing())
        Write(Stamp(time) + PortName(port) + " " + what + " " + text);
}

} // namespace

int TrafficLogOpen(const char *path) {
    g_chosen = true;
    Close();
    g_received.clear();
    g_lost = 0;
    g_path.clear();
    if (!path || !*path)
        return 0;
    g_path = path;
    if (g_path == "-") {
        g_log = stderr;
    } else if (!OpenFile()) {
        return -1;
    } else {
        WatchForRotation();
    }
    Header();
    return 0;
}

void TrafficLogOpenFailed(int port, const char *why) {
    if (Writing(true))
        Line(port, "open failed", why && *why ? why : "(no reason known)");
}

void TrafficLogPortOpened(int port, const Setting &named, const std::string &besides) {
    // Where the port's device was named: which variable or file line. Kept
    // also while the log is not written, for the file that comes back.
    std::string &line = g_opened[port];
    line = NameNotation(named.value);
    line += " (";
    line += OriginName(named.origin);
    if (!named.where.empty())
        line.append(" ").append(NameNotation(named.where));
    line += ")";
    if (!besides.empty())
        line.append(": ").append(NameNotation(besides));
    if (Writing(true))
        Line(port, "open", g_opened[port]);
}

void TrafficLogPortClosed(int port, const std::string &why) {
    TrafficLogFlush(port);
    g_opened.erase(port);
    Line(port, "close", NameNotation(why));
}

bool TrafficLogChosen() {
    return g_chosen;
}

void TrafficLogFlush(int port) {
    auto pending = g_received.find(port);
    if (pending == g_received.end())
        return;
    const Incoming frame = pending->second;
    g_received.erase(pending);
    Line(port, "rx", LineNotation(frame.bytes), frame.time);
}

void TrafficLogSent(int port, const char *bytes, int count) {
    if (!Writing())
        return;
    TrafficLogFlush(port);
    Line(port, "tx", LineNotation(bytes, static_cast<size_t>(count)));
}

void TrafficLogReceived(int port, int received) {
    if (!Writing())
        return;
    // Stamped when its first byte came: a bare ACK, which ends with no CR,
    // is written only at the next activity of the port.
    Incoming &frame = g_received[port];
    if (frame.bytes.empty())
        frame.time = LocalTimeIso8601();
    frame.bytes += static_cast<char>(received);
    if (received == 0x0D)
        TrafficLogFlush(port);
}

void TrafficLogTimeout(int port, double seconds) {
    if (!Writing())
        return;
    TrafficLogFlush(port);
    char text[48];
    std::snprintf(text, sizeof text, "nothing within %.3f s", seconds);
    Line(port, "timeout", text);
}

void TrafficLogReadError(int port, int error) {
    if (!Writing())
        return;
    TrafficLogFlush(port);
    Line(port, "error",
         std::string("read failed: ") + ComErrorName(error) + " (" + std::to_string(error) + ")");
}

void TrafficLogSpeaks(bool german) {
    g_german = german;
}

std::string TrafficLogTakeFailure(bool german) {
    if (!g_failure)
        return "";
    const std::string failure = NameNotation(g_failedPath) + ": " +
                                FileFailureWords(g_failure, german) +
                                LogAccessHint(g_failedPath, g_failure, german);
    g_failure = 0;
    return failure;
}
