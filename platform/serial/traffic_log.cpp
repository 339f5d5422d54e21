#include "traffic_log.h"

#include "line_notation.h"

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
std::map<int, std::string> g_received; // a frame coming in, per port

void Report(const char *what) {
    std::fprintf(stderr, "ovik3: traffic log %s: %s; going on without it\n", g_path.c_str(), what);
}

void Close() {
    if (g_log && g_log != stderr)
        std::fclose(g_log);
    g_log = nullptr;
}

void Line(int port, const char *direction, const std::string &text) {
    if (!g_log)
        return;
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local;
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    if (std::fprintf(g_log, "%s.%03ld COM%d %s %s\n", stamp, ms, port, direction, text.c_str()) <
            0 ||
        std::fflush(g_log) != 0) {
        Report(std::strerror(errno));
        Close();
    }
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
        return 0;
    }
    g_log = std::fopen(path, "a");
    if (!g_log) {
        Report(std::strerror(errno));
        return -1;
    }
    return 0;
}

void TrafficLogOpenFailed(int port, const char *why) {
    Line(port, "open failed", why && *why ? why : "(no reason known)");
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

void TrafficLogReceived(int port, int byte) {
    if (!g_log)
        return;
    std::string &frame = g_received[port];
    frame += static_cast<char>(byte);
    if (byte == 0x0D)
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
    Line(port, "error", "read failed (" + std::to_string(error) + ")");
}
