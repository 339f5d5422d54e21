#include "traffic_log.h"

#include "line_notation.h"
#include "native_strings.h"
#include "port_names.h"
#include "rs232.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#ifdef _WIN32
#include <filesystem>
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

FILE *g_log = nullptr;
bool g_chosen = false;
std::string g_path;
std::map<int, std::string> g_received; // a frame coming in, per port
#ifndef _WIN32
volatile std::sig_atomic_t g_reopen = 0; // SIGHUP came: a rotation renamed the file
#endif

std::string g_failure; // said on standard error, not yet taken by the program

void Report(const char *what) {
    std::fprintf(stderr, "ovik3: traffic log %s: %s; going on without it\n", g_path.c_str(), what);
    g_failure = g_path + ": " + what;
}

void Close() {
    if (g_log && g_log != stderr)
        std::fclose(g_log);
    g_log = nullptr;
}

} // namespace

std::string LocalTimeIso8601() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local, utc;
#ifdef _WIN32
    localtime_s(&local, &seconds);
    gmtime_s(&utc, &seconds);
#else
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
#endif
    int days = local.tm_yday - utc.tm_yday;
    if (days > 1)
        days = -1; // across the turn of a year
    else if (days < -1)
        days = 1;
    const int offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    char date[32], text[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text, sizeof text, "%s.%03ld%c%02d:%02d", date, ms, offset < 0 ? '-' : '+',
                  (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return text;
}

namespace {

std::string ProgramName() {
#ifdef _WIN32
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
#else
    return program_invocation_short_name;
#endif
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

void Write(const std::string &line);

// Opens the file named; false, with the reason said once, when it cannot be
// a log. Only a regular file is one: a FIFO or a device is refused without
// waiting for a reader.
bool OpenFile() {
#ifdef _WIN32
    const std::filesystem::path path = PathFromUtf8(g_path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        Report("not a regular file");
        return false;
    }
    g_log = _wfopen(path.c_str(), L"a");
    if (!g_log) {
        Report(std::strerror(errno));
        return false;
    }
#else
    const int fd =
        open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        Report(errno == ENXIO ? "not a regular file" : std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Report("not a regular file");
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    g_log = fdopen(fd, "a");
    if (!g_log) {
        close(fd);
        Report(std::strerror(errno));
        return false;
    }
#endif
    return true;
}

// Who writes from here on: the program, its version and its process.
void Header() {
    Write(LocalTimeIso8601() + " log open " + ProgramName() + " " + OVIK3_VERSION + " pid " +
          std::to_string(ProcessId()));
}

#ifndef _WIN32
void Reopen() {
    g_reopen = 0;
    if (!g_log || g_log == stderr)
        return;
    Close();
    if (OpenFile())
        Header();
}
#endif

void Write(const std::string &line) {
    if (!g_log)
        return;
    if (std::fprintf(g_log, "%s\n", line.c_str()) < 0 || std::fflush(g_log) != 0) {
        Report(std::strerror(errno));
        Close();
    }
}

void Line(int port, const char *what, const std::string &text) {
#ifndef _WIN32
    if (g_reopen)
        Reopen();
#endif
    if (g_log)
        Write(LocalTimeIso8601() + " COM" + std::to_string(port) + " " + what + " " + text);
}

} // namespace

int TrafficLogOpen(const char *path) {
    g_chosen = true;
    Close();
    g_received.clear();
    if (!path || !*path)
        return 0;
    g_path = path;
    if (g_path == "-") {
        g_log = stderr;
    } else if (!OpenFile()) {
        return -1;
    } else {
#ifndef _WIN32
        // logrotate renames the file and sends SIGHUP: the next line opens it anew.
        struct sigaction hup = {};
        hup.sa_handler = [](int) { g_reopen = 1; };
        sigemptyset(&hup.sa_mask);
        hup.sa_flags = SA_RESTART;
        sigaction(SIGHUP, &hup, nullptr);
#endif
    }
    Header();
    return 0;
}

void TrafficLogOpenFailed(int port, const char *why) {
    Line(port, "open failed", why && *why ? why : "(no reason known)");
}

void TrafficLogPortOpened(int port, const char *deviceName) {
    if (!g_log)
        return; // the settings are read again only for a log that is written
    Setting named;
    std::string unused;
    if (ComDeviceSetting(deviceName, &named, &unused) != 0)
        return;
    // Where the port's device was named: which variable or file line.
    std::string by = OriginName(named.origin);
    if (!named.where.empty())
        by += " " + named.where;
    Line(port, "open", named.value + " (" + by + ")");
}

void TrafficLogPortClosed(int port) {
    TrafficLogFlush(port);
    Line(port, "close", "");
}

bool TrafficLogChosen() {
    return g_chosen;
}

void TrafficLogFlush(int port) {
    auto pending = g_received.find(port);
    if (pending == g_received.end())
        return;
    const std::string bytes = pending->second;
    g_received.erase(pending);
    Line(port, "rx", LineNotation(bytes));
}

void TrafficLogSent(int port, const char *bytes, int count) {
    if (!g_log)
        return;
    TrafficLogFlush(port);
    Line(port, "tx", LineNotation(bytes, static_cast<size_t>(count)));
}

void TrafficLogReceived(int port, int received) {
    if (!g_log)
        return;
    std::string &frame = g_received[port];
    frame += static_cast<char>(received);
    if (received == 0x0D)
        TrafficLogFlush(port);
}

void TrafficLogTimeout(int port, double seconds) {
    if (!g_log)
        return;
    TrafficLogFlush(port);
    char text[48];
    std::snprintf(text, sizeof text, "nothing within %.3f s", seconds);
    Line(port, "timeout", text);
}

void TrafficLogReadError(int port, int error) {
    if (!g_log)
        return;
    TrafficLogFlush(port);
    Line(port, "error",
         std::string("read failed: ") + ComErrorName(error) + " (" + std::to_string(error) + ")");
}

std::string TrafficLogTakeFailure() {
    std::string failure;
    failure.swap(g_failure);
    return failure;
}
