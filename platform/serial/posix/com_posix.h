// Pieces of the termios backend that the simulator reuses for its own end of a line.
#pragma once

#include "com_backend.h"

#include <cstddef>
#include <termios.h>

// Raw mode with the given line settings and no flow control. A pseudo-terminal
// ignores character size and parity; that is accepted.
int ComPosixConfigure(int fd, const ComLineSettings *settings);

// Whether a line holds what was asked of it: speed, character size, parity,
// stop bits, no flow control, raw mode. A pseudo-terminal cannot keep
// character size and parity; those alone are let through there.
bool ComPosixSettingsHeld(const termios &asked, const termios &applied, bool pseudoTerminal);
