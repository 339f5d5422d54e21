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
// Waits out the late answers of this program's commands first (see
// ComAwaitLateAnswers): at once where nothing timed out.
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
// not open). After a read of this program that timed out, bytes may come for
// one more time-out of the port: that is the late window. Bytes that arrive
// inside it are taken off the line (and logged) and move its end on, and so
// does any byte read after a time-out until a wait has passed quietly: a
// device that answered late once may answer late again. Where nothing timed
// out there is nothing to wait for: CloseCom waits out the window before it
// lets the line go, so the program before this one left none behind (but
// where a signal cut its wait short, or it was killed). The caller names the
// peer its command is for (a bus address) and what it must fear:
// - kComLateAnyPeer: a bare acknowledgement names no one, so a late answer of
//   any peer would pass for it;
// - kComLateSamePeer: an answer that names its peer and its command is told
//   from the other peers' late answers (the driver skips those); it waits
//   only after a time-out of the same peer, whose late answer may be a bare
//   acknowledgement or the answer to the same command.
enum ComLateRule { kComLateAnyPeer, kComLateSamePeer };
int ComAwaitLateAnswers(int port, int peer, ComLateRule rule);
// Not in the original engine either: a read took the late answer of another
// command of the peer whole (its frame named the peer and was skipped). A
// peer whose read timed out owes nothing more then; one whose write or start
// timed out may still owe a bare acknowledgement. Once no peer owes an
// answer, nothing waits.
void ComLateAnswerTaken(int port, int peer);
// Closes every port still open (the process ends).
void CloseAllCom(void);
// Not in the original engine either: why the port's last open failed (its
// error is 0 after an open that worked). Words for it: failure_words.h.
struct ComOpenFailure;
const ComOpenFailure &ComLastOpenFailure(int port);
// Not in the original engine either: the device an open port stands for (a
// path, a network address), or "" for a port that is not open.
std::string ComDevice(int port);
