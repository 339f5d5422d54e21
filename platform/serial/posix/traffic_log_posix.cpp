#include "traffic_log_system.h"

#include "failure_words.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void LocalAndUtcTime(std::time_t seconds, std::tm *local, std::tm *utc) {
    localtime_r(&seconds, local);
    gmtime_r(&seconds, utc);
}

std::string ProgramName() {
    return program_invocation_short_name;
}

int ProcessId() {
    return static_cast<int>(getpid());
}

FILE *OpenLogFile(const std::string &path, int *error) {
    // What is there already is looked at before it is opened: a device (a
    // console, say) is never opened, and a FIFO would wait for a reader.
    struct stat there;
    if (stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
        *error = S_ISDIR(there.st_mode) ? EISDIR : kNotARegularFile;
        return nullptr;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno == ENXIO ? kNotARegularFile : errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = kNotARegularFile;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "a");
    if (!file) {
        *error = errno;
        close(fd);
    }
    return file;
}

void WatchForRotation() {
    (void)g_watching;
}

bool RotationAsked() {
    if (!g_rotated)
        return false;
    g_rotated = 0;
    return true;
}
