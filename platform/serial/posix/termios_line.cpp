#include "platform/serial/posix/termios_line.h"

#include "platform/serial/com_errors.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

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

} // namespace

// A pseudo-terminal sends at once: its queue reads empty as soon as a frame is
// written, yet flushing it can still discard that frame before the far end has
// taken it. What a pseudo-terminal has written counts as sent.
bool ComIsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int kind = major(st.st_rdev);
    return kind >= 136 && kind <= 143; // the Unix98 pseudo-terminal slaves
}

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

int ComPosixConfigure(int fd, const ComLineSettings *settings) {
    speed_t speed;
    if (!settings || !ComFrameValid(*settings) || !SpeedFor(settings->baudRate, &speed))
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
    const bool pseudo = ComIsPseudoTerminal(fd);
    if (tcsetattr(fd, TCSANOW, &tio) != 0 && !(pseudo && errno == EINVAL))
        return kComErrSettings;
    termios applied;
    if (tcgetattr(fd, &applied) != 0 || !ComPosixSettingsHeld(tio, applied, pseudo))
        return kComErrSettings;
    return 0;
}
