// The seam between the port table and one way of reaching a serial line.
// One backend per system: posix/ (termios) and windows/ (the Windows API);
// the tests add a scripted one.
#pragma once

#include "platform/serial/failure_words.h"
#include "platform/serial/line_settings.h"

#include <string>

// What the port table asks a backend to open: it has read the settings.
struct ComOpenRequest {
    const char *name;   // the port's name as the program gave it: "com1"
    const char *device; // what it stands for now: "/dev/ttyUSB0", "\\.\COM12"
    ComLineSettings line;
};

// Pure I/O on one kind of line: it neither reads settings nor writes the log.
struct ComBackend {
    // A handle of 0 or more, or a negative ComError (the system's words, where
    // they say more, in why->detail).
    int (*open)(const ComOpenRequest *request, ComOpenFailure *why);
    int (*close)(int handle);
    int (*flushIn)(int handle);
    int (*flushOut)(int handle);
    // Bytes taken within the time-out, or a negative ComError.
    int (*write)(int handle, const char *bytes, int count, double timeout);
    int (*outQueueLength)(int handle);
    // One byte 0 to 255, or a negative ComError (kComErrTimeout when none came).
    int (*readByte)(int handle, double timeout);
    // Where the far end says more than a ComError can (a device server), or
    // null. What it confirmed of the line settings, for the log ("" nothing).
    std::string (*confirmed)(int handle);
    // Why the line failed, in detail and detailGerman; false when unknown.
    bool (*failure)(int handle, ComOpenFailure *why);
};

// The system's own backend.
extern const ComBackend kComSystemBackend;

// Ports opened from now on use this backend; null restores the default. Ports
// already open keep the backend that opened them.
void ComSetBackend(const ComBackend *backend);
