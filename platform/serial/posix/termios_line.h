// A serial line's settings through termios: the POSIX backend's, and the
// simulator's for its own end of a line.
#pragma once

#include "platform/serial/line_settings.h"

#include <termios.h>

// Raw mode with the given line settings and no flow control. A pseudo-terminal
// ignores character size and parity; that is accepted.
int ComPosixConfigure(int fd, const ComLineSettings *settings);

// Whether a line holds what was asked of it: speed, character size, parity,
// stop bits, no flow control, raw mode. A pseudo-terminal cannot keep
// character size and parity; those alone are let through there.
bool ComPosixSettingsHeld(const termios &asked, const termios &applied, bool pseudoTerminal);

// Whether the descriptor is a pseudo-terminal's: it sends at once, and
// flushing its output can discard what the far end has not yet taken.
bool ComIsPseudoTerminal(int fd);
