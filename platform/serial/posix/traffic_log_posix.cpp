#include "traffic_log_system.h"

#include "failure_words.h"
#include "line_notation.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = open(path.c_str(), kFlags);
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
    // Made in a folder its group may write to (a stand's shared log): the
    // group may write to the file too, or only its first writer could.
    const std::string folder = path.find('/') == std::string::npos
                                   ? std::string(".")
                                   : path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    struct stat dir;
    if (made && stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_IWGRP) &&
        !(st.st_mode & S_IWGRP))
        fchmod(fd, (st.st_mode & 07777) | S_IWGRP);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "a");
    if (!file) {
        *error = errno;
        close(fd);
    }
    return file;
}

std::string LogAccessHint(const std::string &path, int error, bool german) {
    struct stat st;
    if ((error != EACCES && error != EPERM) || stat(path.c_str(), &st) != 0)
        return "";
    const struct passwd *owner = getpwuid(st.st_uid);
    const struct group *group = getgrgid(st.st_gid);
    const std::string user = owner ? owner->pw_name : std::to_string(st.st_uid);
    const std::string team = group ? group->gr_name : std::to_string(st.st_gid);
    char mode[] = "-rw-rw-rw-";
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IRGRP, S_IWGRP, S_IROTH, S_IWOTH};
    const int places[] = {1, 2, 4, 5, 7, 8};
    for (int i = 0; i < 6; ++i)
        if (!(st.st_mode & bits[i]))
            mode[places[i]] = '-';
    const std::string file = NameNotation(path);
    if (german)
        return " (die Datei geh\u00f6rt " + user + ", Gruppe " + team + ", " + mode +
               "; ein Administrator gibt sie der Gruppe der Bediener mit \u00bbchgrp GRUPPE " +
               file + "\u00ab und \u00bbchmod g+w " + file + "\u00ab frei)";
    return " (the file belongs to " + user + ", group " + team + ", " + mode +
           "; an administrator gives it to the operators' group with 'chgrp GROUP " + file +
           "' and 'chmod g+w " + file + "')";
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
