// The traffic log: every frame sent and received on the serial ports, one
// line each with a time stamp, the port, the direction and the bytes in line
// notation, and a line for each time-out. Off until a path is given.
#pragma once

// "-" logs to standard error; null or "" ends the log. 0, or -1 when the file
// cannot be written: that is reported once on standard error and the program
// goes on without the log.
int TrafficLogOpen(const char *path);
// Whether TrafficLogOpen has been called in this process.
bool TrafficLogChosen();

// Called by the port layer.
void TrafficLogSent(int port, const char *bytes, int count);
void TrafficLogReceived(int port, int byte);
void TrafficLogTimeout(int port, double seconds);
void TrafficLogReadError(int port, int error);
// A port that could not be opened, and why.
void TrafficLogOpenFailed(int port, const char *why);
// Ends a received frame that stopped without CR (before a write, a flush, a close).
void TrafficLogFlush(int port);
