// Pieces of the termios backend that the simulator reuses for its own end of a line.
#pragma once

#include "com_backend.h"

#include <cstddef>
#include <termios.h>

// The system device for a port name: "comN" names the device in the
// environment variable OVIK3_COMN if that is set, else the one the settings
// file names (COM1 to COM8), else /dev/ttyS(N-1). 0, kComErrBadArgument for a
// name that is no port name, kComErrSettingsFile while a settings file is wrong.
int ComPosixDevicePath(const char *deviceName, char *path, size_t size);

// Why the last open failed, in words ("/dev/ttyUSB0: permission denied"), or
// an empty text.
const char *ComPosixOpenFailure(void);

// Raw mode with the given line settings and no flow control. A pseudo-terminal
// ignores character size and parity; that is accepted.
int ComPosixConfigure(int fd, const ComLineSettings *settings);

// Whether a line holds what was asked of it: speed, character size, parity,
// stop bits, no flow control, raw mode. A pseudo-terminal cannot keep
// character size and parity; those alone are let through there.
bool ComPosixSettingsHeld(const termios &asked, const termios &applied, bool pseudoTerminal);
