// What the serial layer's operations return when they fail.
#pragma once

// Results below 0. Every value lies between -1 and -128, so that a caller that
// takes the low eight bits of a failed ComRdByte as a signed byte still sees a
// negative value.
enum ComError {
    kComErrBadArgument = -1,
    kComErrNotOpen = -2,
    kComErrAlreadyOpen = -3,
    kComErrOpenFailed = -4,
    kComErrNotATerminal = -5,
    kComErrInUse = -6,
    kComErrSettings = -7,
    kComErrIo = -8,
    kComErrHangUp = -9,
    kComErrPermission = -10,
    kComErrSettingsFile = -11,
    kComErrConsole = -12, // the device is this machine's console: never opened
    kComErrNoDevice = -13,
    kComErrTooManyLines = -14, // every handle of the backend is taken
    kComErrServer = -15,       // a device server cannot be reached or refused the line
    kComErrTimeout = -99,
};

// A ComError's name: "hang-up", "time-out" ... (com_errors.cpp)
const char *ComErrorName(int error);
