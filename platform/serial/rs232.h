// RS-232 operations of the run-time engine: a port table keyed by port number,
// each open port bound to the backend that opened it.
#pragma once

// The codes its functions return, for every caller.
#include "platform/serial/com_errors.h" // IWYU pragma: export

#include <string>

enum { kComMaxPort = 32 };

// Applied to a port until SetComTime changes it.
constexpr double kComDefaultTimeout = 5.0;

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int SetComTime(int port, double seconds);
int FlushInQ(int port);
int FlushOutQ(int port);
// Bytes taken for sending (fewer than count when the time-out ran out), or a
// negative ComError.
int ComWrt(int port, const char *bytes, int count);
// Bytes not yet sent, or a negative ComError.
int GetOutQLen(int port);
// The next received byte (0 to 255), or a negative ComError after the port's
// time-out.
int ComRdByte(int port);

// Not in the original engine: lets a caller bound its own waits by the port's
// time-out without keeping a copy of it.
int GetComTime(int port, double *seconds);
// Not in the original engine either: the first failure of the line itself
// (kComErrHangUp, kComErrIo) since the port was opened, or 0. A silent device
// is no failure of the line; this tells the two apart.
int GetComFailure(int port);
// Why the line failed, for the operator ("" when it has not): why it cannot
// be opened again while it is still gone, else what the line's backend knows
// (a device server's words), else the failure's own words.
std::string ComFailureWords(int port, bool german);
// Not in the original engine either: waits until no late answer to an earlier
// command can still arrive, then returns 0 (kComErrNotOpen for a port that is
// not open). After a read that timed out, and after the open (the program
// that held the line before may have timed out), bytes may come for one more
// time-out of the port: that is the late window. Bytes that arrive inside it
// are taken off the line (and logged) and move its end on, and so does any
// byte read after a time-out until a wait has passed quietly: a device that
// answered late once may answer late again. The caller names the peer its
// command is for (a bus address) and what it must fear:
// - kComLateAnyPeer: a bare acknowledgement names no one, so a late answer of
//   any peer would pass for it; it waits out the window from the open too;
// - kComLateSamePeer: an answer that names its peer is safe from the other
//   peers' late answers; it waits only after a time-out of the same peer, or
//   after a command of the same peer took bytes while late answers were
//   feared (they may have been another's late answer, and its own is still
//   to come).
enum ComLateRule { kComLateAnyPeer, kComLateSamePeer };
int ComAwaitLateAnswers(int port, int peer, ComLateRule rule);
// Closes every port still open (the process ends).
void CloseAllCom(void);
// Not in the original engine either: why the port's last open failed (its
// error is 0 after an open that worked). Words for it: failure_words.h.
struct ComOpenFailure;
const ComOpenFailure &ComLastOpenFailure(int port);
// Not in the original engine either: the device an open port stands for (a
// path, a network address), or "" for a port that is not open.
std::string ComDevice(int port);
