#include "settings.h"
#include "settings_system.h"

#include "failure_words.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A hidden file beside the target: ".ovik3.conf" + suffix. (Built by
// appending: GCC 12 at -O3 warns falsely on "." + a string.)
std::string Beside(const fs::path &target, const char *suffix) {
    std::string name(1, '.');
    name += target.filename().string();
    name += suffix;
    return (target.parent_path() / name).string();
}

} // namespace

SettingsFault SystemValueProblem(bool, const std::string &key, std::string *value) {
    if (!value->empty() && (*value)[0] == '/')
        return {};
    return {key + " needs an absolute path, not '" + *value + "'",
            key + " braucht einen absoluten Pfad, nicht \u00bb" + *value + "\u00ab"};
}

std::string DefaultPortDevice(int port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

const char *NewFileLineEnd() {
    return "\n";
}

std::string SystemSettingsFile() {
    const char *named = std::getenv("OVIK3_SYSTEM_CONF");
    return named && *named ? named : "/etc/ovik3/ovik3.conf";
}

std::string UserSettingsFile() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/ovik3/ovik3.conf";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/ovik3/ovik3.conf";
}

void SetVariable(const std::string &name, const std::string &value) {
    setenv(name.c_str(), value.c_str(), 1);
}

// An advisory lock on the folder that holds the target: it is there anyway,
// so nothing is left behind.
FileLock::FileLock(const fs::path &target)
    : path_(target.parent_path().empty() ? fs::path(".") : target.parent_path()),
      held_(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (held_ < 0 || flock(static_cast<int>(held_), LOCK_EX) != 0)
        failure_ = std::string("lock: ") + std::strerror(errno);
}

FileLock::~FileLock() {
    if (held_ >= 0)
        close(static_cast<int>(held_));
}

// A new file of a name of its own beside the target, with the target's mode
// and owner.
bool Replace(const fs::path &target, const std::string &text, std::string *error) {
    std::string name = Beside(target, ".XXXXXX");
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = target.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0) {
        fchmod(fd, old.st_mode & 07777);
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Another owner's file: it stays the writer's, as any edit would make it.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = written && fsync(fd) == 0;
    const int writeError = errno;
    close(fd);
    if (!written || rename(name.c_str(), target.c_str()) != 0) {
        *error = target.string() + ": " + std::strerror(written ? errno : writeError);
        unlink(name.c_str());
        return false;
    }
    return true;
}

FileRead ReadRegularFile(const fs::path &file, size_t limit, std::string *bytes, std::string *why,
                         std::string *whyGerman) {
    const auto said = [why, whyGerman](const std::string &english, const std::string &german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return FileRead::kFailed;
    };
    const auto system = [&said](int error) {
        return said(std::strerror(error), FileFailureWords(error, true));
    };
    // Looked at before it is opened: a FIFO would hang the open, a device
    // (a console) must not be opened at all.
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return FileRead::kAbsent;
        return system(errno);
    }
    if (S_ISDIR(st.st_mode))
        return said("is a directory", "ist ein Ordner");
    const int fd =
        S_ISREG(st.st_mode) ? open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0 && S_ISREG(st.st_mode))
        return system(errno);
    // And what was opened, in case the name was pointed elsewhere meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return said("not a regular file", "keine gew\u00f6hnliche Datei");
    }
    bytes->clear();
    char buffer[65536];
    ssize_t n = 0;
    while (bytes->size() <= limit && (n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    const int error = errno;
    close(fd);
    if (n < 0)
        return system(error);
    if (bytes->size() > limit)
        return said("larger than " + std::to_string(limit >> 10) + " KiB: no settings file",
                    "gr\u00f6\u00dfer als " + std::to_string(limit >> 10) +
                        " KiB: keine Einstellungsdatei");
    return FileRead::kRead;
}
