#include "journal_file.h"

#include "deadline.h"
#include "failure_words.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    const Deadline deadline = Deadline::In(kJournalLockWait);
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

} // namespace

int AppendRecord(const std::filesystem::path &file, const std::string &record, bool sync) {
    // Not through a symbolic link (a shared folder is writable by others),
    // and a FIFO is not waited on: only a regular file is a journal.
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
    // A day's file is written by everyone who tests: in a folder its group
    // may write to, the group may write to the file too, whoever made it
    // (a umask of 022 would keep the others' tests from starting).
    struct stat folder;
    if (made && stat(file.parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_IWGRP) &&
        !(st.st_mode & S_IWGRP))
        fchmod(fd.get(), (st.st_mode & 07777) | S_IWGRP);
    if (const int locked = Lock(fd.get()))
        return locked;
    if (fstat(fd.get(), &st) != 0)
        return errno;
    std::string line = record;
    if (st.st_size > 0) {
        char last = '\n';
        errno = 0;
        if (pread(fd.get(), &last, 1, st.st_size - 1) != 1)
            return errno ? errno : EIO;
        if (last != '\n')
            line.insert(0, 1, '\n');
    }
    ssize_t written;
    do
        written = write(fd.get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return errno;
    if (static_cast<size_t>(written) != line.size())
        return ENOSPC; // what a short write to a file means
    if (!sync)
        return 0;
    if (fsync(fd.get()) != 0)
        return errno;
    return st.st_size == 0 ? SyncFolder(file.parent_path()) : 0;
}

std::string StationName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string UserName() {
    // The login's owner, as the system knows it; the variable only where it does not.
    if (const passwd *user = getpwuid(getuid()))
        return user->pw_name;
    const char *named = std::getenv("USER");
    return named ? named : std::to_string(getuid());
}
