// The traffic log: every frame sent and received on the serial ports, one
// line each, and what happened to the ports, so that a program can read it
// back:
//
// clang-format off
//   2026-12-15T21:09:54.101+01:00 [4711] log open ovik3ctl 1.1.0 pid 4711
//   2026-12-15T21:09:54.102+01:00 [4711] COM1 open /dev/ttyUSB0 (user file /home/me/.config/ovik3/ovik3.conf:2)
//   2026-12-15T21:09:54.123+01:00 [4711] COM1 tx #1IDR<CR>
//   2026-12-15T21:09:55.124+01:00 [4711] COM1 timeout nothing within 1.000 s
//   2026-12-15T21:09:55.151+01:00 [4711] COM1 rx <ACK>#2ZEB-OVIK3-SIM-2<CR>
//   2026-12-15T21:09:55.160+01:00 [4711] COM1 error read failed: hang-up (-9)
//   2026-12-15T21:09:55.161+01:00 [4711] COM1 close
//   2026-12-15T21:10:02.001+01:00 [4711] COM2 open rfc2217://10.0.0.7:4001 (user file /home/me/.config/ovik3/ovik3.conf:3): the server confirmed 9600 baud, 7 data bits, odd parity, 1 stop bit, no flow control
//   2026-12-15T21:10:09.410+01:00 [4711] COM2 close the device server closed the connection
//   2026-12-15T21:10:12.533+01:00 [4711] COM2 open rfc2217://10.0.0.7:4001 (user file /home/me/.config/ovik3/ovik3.conf:3): back after 3.1 s; the server confirmed 9600 baud, 7 data bits, odd parity, 1 stop bit, no flow control
// clang-format on
//
// The time is local, in ISO 8601 with its offset (a received frame's, when
// its first byte came); in brackets the process that wrote the line. The
// bytes are in line notation, where "<" itself is <0x3C>; names (devices,
// files) in NameNotation. Off until a path is given.
#pragma once

#include "platform/settings/settings.h"

#include <string>

// "-" logs to standard error; null or "" ends the log. Only a regular file
// (or "-") is taken. 0, or -1 when the file cannot be a log: that is reported
// once on standard error and the program goes on without the log. On Linux a
// SIGUSR1 makes the next line open the file anew (after a rotation), and
// so does the next port opened after the log failed.
int TrafficLogOpen(const char *path);
// What the log says on standard error is in German from now on (false:
// English, as at the start), for a program whose user reads German.
void TrafficLogSpeaks(bool german);
// Whether TrafficLogOpen has been called in this process.
bool TrafficLogChosen();
// Why the log could not be written ("FILE: reason", in German or English),
// once, for a program that shows it where its user looks; "" when nothing
// failed since.
std::string TrafficLogTakeFailure(bool german);

// Called by the port layer.
// A port opened: the device it stood for, and where that was named; besides,
// what else is known of it (what a device server confirmed).
void TrafficLogPortOpened(int port, const Setting &device, const std::string &besides = "");
// A port closed; why, where the program did not ask for it (the line failed).
void TrafficLogPortClosed(int port, const std::string &why = "");
// A port that could not be opened, and why.
void TrafficLogOpenFailed(int port, const char *why);
void TrafficLogSent(int port, const char *bytes, int count);
void TrafficLogReceived(int port, int byte);
void TrafficLogTimeout(int port, double seconds);
void TrafficLogReadError(int port, int error);
// Ends a received frame that stopped without CR (before a write, a flush, a close).
void TrafficLogFlush(int port);
