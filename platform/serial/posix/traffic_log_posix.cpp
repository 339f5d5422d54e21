#include "traffic_log_system.h"

#include "failure_words.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_rotated = 0; // SIGHUP came: a rotation renamed the file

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
    // logrotate renames the file and sends SIGHUP: the next line opens it anew.
    struct sigaction hup = {};
    hup.sa_handler = [](int) { g_rotated = 1; };
    sigemptyset(&hup.sa_mask);
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
}

bool RotationAsked() {
    if (!g_rotated)
        return false;
    g_rotated = 0;
    return true;
}
