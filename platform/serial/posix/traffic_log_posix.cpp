#include "platform/serial/traffic_log_system.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_rotated = 0; // SIGUSR1 came: a rotation renamed the file

// logrotate renames the file and sends SIGUSR1: the next line opens it anew.
// Watched from the start, whether a log is kept or not: the signal must never
// end a program of ours (SIGHUP is left to mean a hang-up).
void OnRotation(int) {
    g_rotated = 1;
}

const bool g_watching = [] {
    struct sigaction rotation = {};
    rotation.sa_handler = OnRotation;
    sigemptyset(&rotation.sa_mask);
    rotation.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &rotation, nullptr) == 0;
}();

} // namespace

void WatchForRotation() {
    (void)g_watching;
}

bool RotationAsked() {
    if (!g_rotated)
        return false;
    g_rotated = 0;
    return true;
}
