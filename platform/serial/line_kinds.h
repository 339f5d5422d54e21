// The kinds of line a port's device may be, each with its backend and how
// ovik3ctl ports tells whether it is there: the system's own device (a tty,
// a COM port), and a network line for each scheme of
// platform/settings/line_schemes.h. A kind is found by what the device's
// value is, as pyserial finds a URL's handler by its scheme.
//
// A new kind of network line: its file defining kLineKind_ID (its backend,
// its view), and its line in line_schemes.h.
#pragma once

#include "platform/serial/com_backend.h"
#include "platform/settings/line_schemes.h"

#include <string>

struct LineKind {
    const ComBackend *backend;
    // Whether the device is there now, as far as can be told without
    // opening it (a network line: only a connection tells).
    bool (*presentNow)(const std::string &device);
};

// The kind of line a device's value names: the kind of its scheme, or for a
// URL of no kind one whose open refuses it with the settings' words, or the
// system's own device.
const LineKind &LineKindOf(const std::string &device);

// The system's own device: posix/ (termios), windows/ (the Windows API).
extern const LineKind kLineKindSystem;

// Each network line's kind, defined where its backend is: net/com_net.cpp
// for rfc2217:// and socket://.
#define OVIK3_DECLARE_KIND(id, scheme, form) extern const LineKind kLineKind_##id;
OVIK3_LINE_SCHEMES(OVIK3_DECLARE_KIND)
#undef OVIK3_DECLARE_KIND
