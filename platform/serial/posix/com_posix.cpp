#include "com_posix.h"

#include "port_list.h"
#include "port_names.h"
#include "rs232.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Milliseconds left before the deadline (rounded up, so that a wait never
// ends early), 0 once the deadline has passed. Nothing else runs on the
// caller's thread meanwhile: the window has a thread of its own.
int MsLeft(double deadline) {
    double left = deadline - Now();
    return left <= 0.0 ? 0 : static_cast<int>(std::ceil(left * 1000.0));
}

bool SpeedFor(long baudRate, speed_t *speed) {
    static const struct {
        long rate;
        speed_t speed;
    } kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto &s : kSpeeds) {
        if (s.rate == baudRate) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

int PosixOpen(const char *deviceName, const ComLineSettings *settings, ComOpenFailure *why) {
    char path[4096];
    if (int refused = ComDevicePath(deviceName, path, sizeof path, why))
        return refused;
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
        why->detail = std::strerror(error);
        return kComErrOpenFailed;
    }
    int result = 0;
    if (!isatty(fd))
        result = kComErrNotATerminal;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        result = kComErrInUse;
    else
        result = ComPosixConfigure(fd, settings);
    if (result != 0) {
        close(fd);
        return result;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int PosixClose(int fd) {
    return close(fd) == 0 ? 0 : kComErrIo;
}

int PosixFlushIn(int fd) {
    return tcflush(fd, TCIFLUSH) == 0 ? 0 : kComErrIo;
}

// A pseudo-terminal sends at once: its queue reads empty as soon as a frame is
// written, yet flushing it can still discard that frame before the far end has
// taken it. What a pseudo-terminal has written counts as sent.
bool IsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int kind = major(st.st_rdev);
    return kind >= 136 && kind <= 143; // the Unix98 pseudo-terminal slaves
}

int PosixFlushOut(int fd) {
    if (IsPseudoTerminal(fd))
        return fcntl(fd, F_GETFD) != -1 ? 0 : kComErrIo;
    return tcflush(fd, TCOFLUSH) == 0 ? 0 : kComErrIo;
}

int PosixWrite(int fd, const char *bytes, int count, double timeout) {
    const double deadline = Now() + timeout;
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
        int ms = MsLeft(deadline);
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
    const double deadline = Now() + timeout;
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
        int ms = MsLeft(deadline);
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

bool ComPosixSettingsHeld(const termios &asked, const termios &applied, bool pseudoTerminal) {
    tcflag_t line = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (pseudoTerminal)
        line = CSTOPB;
    const tcflag_t control = line | CRTSCTS | CLOCAL | CREAD;
    const tcflag_t input = IXON | IXOFF | IXANY | (pseudoTerminal ? 0 : INPCK);
    const tcflag_t local = ICANON | ECHO | ISIG;
    return cfgetospeed(&applied) == cfgetospeed(&asked) &&
           cfgetispeed(&applied) == cfgetispeed(&asked) &&
           (applied.c_cflag & control) == (asked.c_cflag & control) &&
           (applied.c_iflag & input) == (asked.c_iflag & input) &&
           (applied.c_lflag & local) == (asked.c_lflag & local) &&
           (applied.c_oflag & OPOST) == (asked.c_oflag & OPOST);
}

const ComBackend kComSystemBackend = {PosixOpen,  PosixClose,          PosixFlushIn, PosixFlushOut,
                                      PosixWrite, PosixOutQueueLength, PosixReadByte};

int ComPosixConfigure(int fd, const ComLineSettings *settings) {
    speed_t speed;
    if (!settings || !SpeedFor(settings->baudRate, &speed) || settings->parity < 0 ||
        settings->parity > 4 || settings->dataBits < 5 || settings->dataBits > 8 ||
        settings->stopBits < 1 || settings->stopBits > 2)
        return kComErrBadArgument;
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return kComErrSettings;
    cfmakeraw(&tio);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= kSizes[settings->dataBits - 5] | CLOCAL | CREAD;
    if (settings->stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings->parity != 0) {
        tio.c_cflag |= PARENB;
        if (settings->parity == 1 || settings->parity == 3)
            tio.c_cflag |= PARODD;
        if (settings->parity >= 3)
            tio.c_cflag |= CMSPAR;
        tio.c_iflag |= INPCK;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return kComErrSettings;
    // A pseudo-terminal keeps eight bits without parity and makes tcsetattr
    // report EINVAL when that was all it could not do; a real line must take
    // every setting, and what else was asked must hold on both.
    const bool pseudo = IsPseudoTerminal(fd);
    if (tcsetattr(fd, TCSANOW, &tio) != 0 && !(pseudo && errno == EINVAL))
        return kComErrSettings;
    termios applied;
    if (tcgetattr(fd, &applied) != 0 || !ComPosixSettingsHeld(tio, applied, pseudo))
        return kComErrSettings;
    return 0;
}
