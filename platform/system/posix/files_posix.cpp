#include "platform/system/files.h"

#include "platform/system/deadline.h"
#include "platform/text/line_notation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_); // the lock goes with it
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The whole file, for writing; tried again until the wait is over, so that a
// program that hangs with the lock cannot stop every other one.
int Lock(int fd) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const Deadline deadline = Deadline::In(kAppendLockWait);
    while (fcntl(fd, F_SETLK, &whole) != 0) {
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return errno;
        if (deadline.Passed())
            return kFileLocked;
        usleep(5000);
    }
    return 0;
}

int SyncFolder(const std::filesystem::path &folder) {
    const Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return errno;
    return fsync(dir.get()) == 0 ? 0 : errno;
}

// A file made in a folder its group may write to (a stand's shared log, a
// day's journal) is the group's to write too, whoever made it: a umask of 022
// would otherwise keep every other operator out.
void ShareWithFoldersGroup(int fd, const std::string &folder, const struct stat &st) {
    struct stat dir;
    if (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_IWGRP) && !(st.st_mode & S_IWGRP))
        fchmod(fd, (st.st_mode & 07777) | S_IWGRP);
}

} // namespace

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
    if (made)
        ShareWithFoldersGroup(fd,
                              path.find('/') == std::string::npos
                                  ? std::string(".")
                                  : path.substr(0, std::max<size_t>(path.rfind('/'), 1)),
                              st);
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
    // The file is its group's to write, and this user is not in it (the
    // operator outside dialout): what helps is joining the group.
    const bool member = st.st_gid == getegid() || [&st] {
        gid_t groups[256];
        const int n = getgroups(256, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] == st.st_gid)
                return true;
        return false;
    }();
    if ((st.st_mode & S_IWGRP) && !member) {
        const struct passwd *me = getpwuid(geteuid());
        const std::string name = me ? me->pw_name : "BENUTZER";
        if (german)
            return " (die Datei geh\u00f6rt " + user + ", Gruppe " + team + ", " + mode + "; " +
                   name + " ist nicht in der Gruppe " + team +
                   ": ein Administrator nimmt den Benutzer mit \u00bbadduser " + name + " " + team +
                   "\u00ab auf, danach neu anmelden)";
        return " (the file belongs to " + user + ", group " + team + ", " + mode + "; " + name +
               " is not in the group " + team + ": an administrator adds the user with 'adduser " +
               name + " " + team + "', then log in again)";
    }
    if (german)
        return " (die Datei geh\u00f6rt " + user + ", Gruppe " + team + ", " + mode +
               "; ein Administrator gibt sie der Gruppe der Bediener mit \u00bbchgrp GRUPPE " +
               file + "\u00ab und \u00bbchmod g+w " + file + "\u00ab frei)";
    return " (the file belongs to " + user + ", group " + team + ", " + mode +
           "; an administrator gives it to the operators' group with 'chgrp GROUP " + file +
           "' and 'chmod g+w " + file + "')";
}

int AppendRecord(const std::filesystem::path &file, const RecordMaker &make, bool sync) {
    // Not through a symbolic link (a shared folder is writable by others),
    // and a FIFO is not waited on: only a regular file takes records.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool made = true;
    int opened = open(file.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (opened < 0 && errno == EEXIST) {
        made = false;
        opened = open(file.c_str(), flags);
    }
    const Descriptor fd(opened);
    if (fd.get() < 0)
        return errno == ELOOP ? kNotARegularFile : errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return kNotARegularFile;
    if (made)
        ShareWithFoldersGroup(fd.get(), file.parent_path().string(), st);
    if (const int locked = Lock(fd.get()))
        return locked;
    if (fstat(fd.get(), &st) != 0)
        return errno;
    std::string tail(static_cast<size_t>(std::min<off_t>(st.st_size, kLastLineTail)), '\0');
    const off_t from = st.st_size - static_cast<off_t>(tail.size());
    errno = 0;
    if (!tail.empty() &&
        pread(fd.get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
        return errno ? errno : EIO;
    std::string line = make(LastWholeLines(tail, from == 0), from == 0);
    if (!tail.empty() && tail.back() != '\n')
        line.insert(0, 1, '\n');
    ssize_t written;
    do
        written = write(fd.get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<size_t>(written) != line.size()) {
        const int error = written < 0 ? errno : ENOSPC; // what a short write to a file means
        // Nothing of a record that is not whole stays for the next to complete.
        if (written > 0 && ftruncate(fd.get(), st.st_size) != 0)
            return errno;
        return error;
    }
    if (!sync)
        return 0;
    if (fsync(fd.get()) != 0)
        return errno;
    return st.st_size == 0 ? SyncFolder(file.parent_path()) : 0;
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
