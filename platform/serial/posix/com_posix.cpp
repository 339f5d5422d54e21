// The serial line through termios: pure I/O on one descriptor per port.
#include "platform/serial/com_backend.h"
#include "platform/serial/com_errors.h"
#include "platform/serial/line_kinds.h"
#include "platform/serial/port_list.h"
#include "platform/serial/posix/termios_line.h"
#include "platform/system/deadline.h"
#include "platform/system/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The lines this process holds with TIOCEXCL. A pseudo-terminal keeps that
// mode past its last close while its other end is open (a real serial port
// loses it with its last close), so a process that ends without PosixClose
// would leave the line (a simulator's) to root alone. Kept where a signal
// handler can reach them.
constexpr int kHoldSlots = 64;
std::atomic<int> g_held[kHoldSlots];
std::atomic<bool> g_handlersSet{false};

void Hold(int fd) {
    for (std::atomic<int> &slot : g_held) {
        int free = 0;
        if (slot.compare_exchange_strong(free, fd + 1))
            return;
    }
}

void Unhold(int fd) {
    for (std::atomic<int> &slot : g_held) {
        int held = fd + 1;
        if (slot.compare_exchange_strong(held, 0))
            return;
    }
}

// A signal that ends the process: the exclusive mode of every line held is
// cleared first, then the signal ends the process as it would have (the
// handler was reset on entry). Only system calls: safe in a handler.
void ReleaseThenEnd(int signal) {
    const int saved = errno;
    for (std::atomic<int> &slot : g_held) {
        const int held = slot.load();
        if (held > 0)
            ioctl(held - 1, TIOCNXCL);
    }
    errno = saved;
    raise(signal);
}

// For each signal whose default ends the process and that the program has
// not taken over (ovik3ctl's watch, a sanitizer's): done once, at the first
// line held.
void ReleaseOnEndingSignals() {
    if (g_handlersSet.exchange(true))
        return;
    for (int signal :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
          SIGPROF, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP}) {
        struct sigaction now = {};
        if (sigaction(signal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
            now.sa_handler != SIG_DFL)
            continue;
        struct sigaction release = {};
        release.sa_handler = ReleaseThenEnd;
        sigemptyset(&release.sa_mask);
        release.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal, &release, nullptr);
    }
}

int PosixClose(int fd) {
    // The next opener may open it again, even while another end holds the
    // line (a pseudo-terminal's).
    Unhold(fd);
    ioctl(fd, TIOCNXCL);
    return close(fd) == 0 ? 0 : kComErrIo;
}

int PosixOpen(const ComOpenRequest *request, ComOpenFailure *why) {
    const char *path = request->device;
    if (IsSystemConsole(DeviceRoot(), path))
        return kComErrConsole;
    // O_NOCTTY: a serial line must never become this process's controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return kComErrNoDevice;
        if (error == EACCES || error == EPERM)
            return kComErrPermission;
        // Held with TIOCEXCL by another program: said as root hears it, where
        // the lock refuses the open.
        if (error == EBUSY)
            return kComErrInUse;
        why->detail = std::strerror(error);
        why->detailGerman = FileFailureWords(error, true);
        return kComErrOpenFailed;
    }
    int result = 0;
    // The name was checked before the open; what was opened is checked too,
    // before anything is set or sent: a link may have been turned meanwhile.
    if (IsSystemConsoleOpen(DeviceRoot(), fd))
        result = kComErrConsole;
    else if (!isatty(fd))
        result = kComErrNotATerminal;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        result = kComErrInUse;
    if (result != 0) {
        close(fd);
        return result;
    }
    // Exclusive for every other opener too, not only for those that take the
    // lock (root excepted, as the system has it); held before it is set, so
    // that no ending can leave it set.
    ReleaseOnEndingSignals();
    Hold(fd);
    if (ioctl(fd, TIOCEXCL) != 0)
        result = kComErrInUse;
    else
        result = ComPosixConfigure(fd, &request->line);
    if (result != 0) {
        PosixClose(fd);
        return result;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int PosixFlushIn(int fd) {
    return tcflush(fd, TCIFLUSH) == 0 ? 0 : kComErrIo;
}

int PosixFlushOut(int fd) {
    if (ComIsPseudoTerminal(fd))
        return fcntl(fd, F_GETFD) != -1 ? 0 : kComErrIo;
    return tcflush(fd, TCOFLUSH) == 0 ? 0 : kComErrIo;
}

int PosixWrite(int fd, const char *bytes, int count, double timeout) {
    const Deadline deadline = Deadline::In(timeout);
    int done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return done > 0 ? done : kComErrIo;
        pollfd p = {fd, POLLOUT, 0};
        int ms = deadline.SliceMs();
        int ready = ms > 0 ? poll(&p, 1, ms) : 0;
        if (ready == 0 && ms == 0)
            break;
        if (ready == 0)
            continue;
        if (ready < 0 && errno != EINTR)
            return done > 0 ? done : kComErrIo;
    }
    return done;
}

int PosixOutQueueLength(int fd) {
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : kComErrIo;
}

int PosixReadByte(int fd, double timeout) {
    const Deadline deadline = Deadline::In(timeout);
    bool promised = false; // poll said there was something to read
    for (;;) {
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        // Nothing where poll promised something, or EIO: the far end is gone.
        if ((n == 0 && promised) || (n < 0 && errno == EIO))
            return kComErrHangUp;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return kComErrIo;
        pollfd p = {fd, POLLIN, 0};
        int ms = deadline.SliceMs();
        if (ms == 0)
            return kComErrTimeout;
        int ready = poll(&p, 1, ms);
        if (ready < 0 && errno != EINTR)
            return kComErrIo;
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))
            return kComErrHangUp;
        promised = ready > 0 && (p.revents & POLLIN);
    }
}

} // namespace

const ComBackend kComSystemBackend = {PosixOpen,     PosixClose, PosixFlushIn,
                                      PosixFlushOut, PosixWrite, PosixOutQueueLength,
                                      PosixReadByte, nullptr,    nullptr};

namespace {

bool PathPresent(const std::string &device) {
    std::error_code ec;
    return std::filesystem::exists(device, ec);
}

} // namespace

const LineKind kLineKindSystem = {&kComSystemBackend, PathPresent};
