// A serial line's settings through termios.
#include "platform/serial/posix/termios_line.h"

#include <gtest/gtest.h>

namespace {

// A line that does not hold what was asked fails the open; a pseudo-terminal
// alone may drop character size and parity.
TEST(LineSettings, EverySettingAskedMustHold) {
    termios asked{};
    cfmakeraw(&asked);
    // cfmakeraw has set CS8. The character size is a field of several bits, not a flag, so it is
    // cleared before CS7 goes in; otherwise the bits of CS8 would remain.
    asked.c_cflag =
        (asked.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD | CLOCAL | CREAD;
    asked.c_iflag |= INPCK;
    cfsetispeed(&asked, B9600);
    cfsetospeed(&asked, B9600);
    // Each change is a lambda without captures, which converts to a plain function pointer. The
    // two flags are the results expected for a real line and for a pseudo-terminal.
    struct Case {
        const char *what;
        void (*change)(termios &);
        bool onLine, onPseudo;
    } cases[] = {
        {"as asked", [](termios &) {}, true, true},
        {"eight bits", [](termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }, false, true},
        {"no parity", [](termios &t) { t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD); },
         false, true},
        {"even parity", [](termios &t) { t.c_cflag &= ~static_cast<tcflag_t>(PARODD); }, false,
         true},
        {"two stop bits", [](termios &t) { t.c_cflag |= CSTOPB; }, false, false},
        {"19200 baud", [](termios &t) { cfsetospeed(&t, B19200); }, false, false},
        {"input speed", [](termios &t) { cfsetispeed(&t, B4800); }, false, false},
        {"hardware flow control", [](termios &t) { t.c_cflag |= CRTSCTS; }, false, false},
        {"XON/XOFF", [](termios &t) { t.c_iflag |= IXON; }, false, false},
        {"echo", [](termios &t) { t.c_lflag |= ECHO; }, false, false},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so it differs from what was asked in its own change
        // alone. "even parity" clears only PARODD: refused on a line, accepted on a
        // pseudo-terminal.
        termios applied = asked;
        c.change(applied);
        EXPECT_EQ(ComPosixSettingsHeld(asked, applied, false), c.onLine) << c.what;
        EXPECT_EQ(ComPosixSettingsHeld(asked, applied, true), c.onPseudo) << c.what;
    }
}

} // namespace
