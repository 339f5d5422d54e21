// The seam between the port table and one way of reaching a serial line.
// One backend per system: posix/ (termios) and windows/ (the Windows API);
// the tests add a scripted one.
#pragma once

#include "failure_words.h"

struct ComLineSettings {
    long baudRate;
    int parity; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits;
    int stopBits;
    int inputQueueSize;
    int outputQueueSize;
};

struct ComBackend {
    // A handle of 0 or more, or a negative ComError with why in words (the
    // device it stood for, the system's words).
    int (*open)(const char *deviceName, const ComLineSettings *settings, ComOpenFailure *why);
    int (*close)(int handle);
    int (*flushIn)(int handle);
    int (*flushOut)(int handle);
    // Bytes taken within the time-out, or a negative ComError.
    int (*write)(int handle, const char *bytes, int count, double timeout);
    int (*outQueueLength)(int handle);
    // One byte 0 to 255, or a negative ComError (kComErrTimeout when none came).
    int (*readByte)(int handle, double timeout);
};

// The system's own backend.
extern const ComBackend kComSystemBackend;

// Ports opened from now on use this backend; null restores the default. Ports
// already open keep the backend that opened them.
void ComSetBackend(const ComBackend *backend);
