#include "platform/serial/rs232.h"

#include "platform/serial/com_backend.h"
#include "platform/serial/line_kinds.h"
#include "platform/serial/port_names.h"
#include "platform/serial/traffic_log.h"
#include "platform/settings/settings.h"
#include "platform/system/deadline.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace {

struct PortSlot {
    const ComBackend *backend = nullptr; // null while the port is closed
    int handle = -1;                     // -1 while a failed line is not open again
    double timeout = kComDefaultTimeout;
    int failure = 0;        // the first failure of the line itself since the open, or 0
    double failedAt = 0.0;  // when (MonotonicSeconds)
    ComOpenFailure lineWhy; // why, where the backend knows more than the ComError
    // When late answers may still come: only after a read of this program
    // timed out. A program waits out its own late answers before it lets
    // the line go (CloseCom), so an open needs no window; what is left of one
    // whose wait a signal cut short outlasts the close within the program,
    // for the next open of the same device.
    struct LateWindow {
        // The last read that timed out, or the last byte that came while
        // late answers were feared: late answers may follow until a time-out
        // after it (MonotonicSeconds).
        double from = 0.0;
        bool answersLate = false;       // a read timed out, and no wait passed quietly since
        bool timedOutSinceWait = false; // a read timed out since the last wait
        int peer = -1;                  // whom the command under way is for (its wait said)
        bool bare = false;              // whether its answer is a bare acknowledgement
        std::set<int> latePeers;        // whose commands timed out: their answers may come late
        // Of those, whose late answer may be a bare acknowledgement: one no
        // read can take whole and tell whose it was (a write, a start).
        std::set<int> bareLatePeers;
        std::string device; // the line it was seen on
    } late;
    // What it was opened as, to open it again by the same name.
    std::string name;
    std::string device; // the device the name stood for at the open
    ComLineSettings line = {};
    std::string unrevived;    // why it last could not be opened again, said once
    ComOpenFailure reopenWhy; // the same, kept for the operator's words
};

PortSlot g_ports[kComMaxPort + 1];
ComOpenFailure g_openFailures[kComMaxPort + 1]; // why each port's last open failed
const ComBackend *g_backend = &kComSystemBackend;

PortSlot *OpenSlot(int port) {
    if (port < 1 || port > kComMaxPort || !g_ports[port].backend)
        return nullptr;
    return &g_ports[port];
}

// Passes a result on, noting a failure of the line itself: a hang-up or an
// input/output error (a time-out is the peer's silence, no failure of the line).
int NotingLineFailure(PortSlot *slot, int result) {
    if ((result == kComErrHangUp || result == kComErrIo) && slot->failure == 0) {
        slot->failure = result;
        slot->failedAt = MonotonicSeconds();
        slot->lineWhy = ComOpenFailure();
        if (slot->backend->failure)
            slot->backend->failure(slot->handle, &slot->lineWhy);
    }
    return result;
}

// What the backend knows besides of a line just opened (what a device
// server confirmed), for the log.
std::string Confirmed(const ComBackend *backend, int handle) {
    return backend->confirmed ? backend->confirmed(handle) : std::string();
}

// Opens the device the port's name stands for now: a handle of the backend
// that fits it, or a negative ComError with why.
int OpenDevice(const char *deviceName, const ComLineSettings &line, const Settings &settings,
               const ComBackend **backend, Setting *device, ComOpenFailure *why) {
    int handle = ComResolve(deviceName, settings, device, why);
    // The backend of the device's kind of line, unless a test put its own in place.
    *backend = g_backend == &kComSystemBackend ? LineKindOf(device->value).backend : g_backend;
    if (handle == 0) {
        const ComOpenRequest request = {deviceName, device->value.c_str(), line};
        handle = (*backend)->open(&request, why);
    }
    if (handle < 0)
        why->error = handle;
    return handle;
}

// A line that failed (an adapter pulled out, a server gone) is opened again,
// by the same name, at the start of the next transaction: once the device is
// back, the polling goes on by itself. The line's failure while it is still
// gone (said in the log once for each reason), or 0 when it is usable.
int FailureAfterReopening(int port, PortSlot *slot) {
    if (slot->failure == 0)
        return 0;
    if (slot->handle >= 0) {
        TrafficLogPortClosed(port, !slot->lineWhy.detail.empty()
                                       ? slot->lineWhy.detail
                                       : ComLineFailureWords(slot->failure, false));
        slot->backend->close(slot->handle);
        slot->handle = -1;
    }
    const ComBackend *backend = nullptr;
    Setting device;
    ComOpenFailure why;
    const int handle =
        OpenDevice(slot->name.c_str(), slot->line, LoadSettings(), &backend, &device, &why);
    if (handle < 0) {
        const std::string words = ComOpenFailureWords(why, false, true);
        if (words != slot->unrevived)
            TrafficLogOpenFailed(port, words.c_str());
        slot->unrevived = words;
        slot->reopenWhy = why;
        return slot->failure;
    }
    char back[64];
    std::snprintf(back, sizeof back, "back after %.1f s", MonotonicSeconds() - slot->failedAt);
    const std::string confirmed = Confirmed(backend, handle);
    slot->backend = backend;
    slot->handle = handle;
    slot->failure = 0;
    slot->lineWhy = ComOpenFailure();
    slot->unrevived.clear();
    slot->reopenWhy = ComOpenFailure();
    slot->device = device.value;
    TrafficLogPortOpened(port, device,
                         confirmed.empty() ? back : std::string(back) + "; " + confirmed);
    return 0;
}

// The port's slot while its line is open; with the line's failure in
// *result while a failed line is not open again.
PortSlot *LiveSlot(int port, int *result) {
    PortSlot *slot = OpenSlot(port);
    *result = !slot ? kComErrNotOpen : slot->handle < 0 ? slot->failure : 0;
    return *result == 0 ? slot : nullptr;
}

// However late answers keep coming, a wait ends after this many time-outs
// and this many bytes: the flush drops the rest.
constexpr double kLateWindowsAtMost = 4.0;
constexpr int kLateBytesAtMost = 512;

// Takes late answers off the line (logged) until a time-out has passed with
// none, from the last read that timed out or the last byte that came; at
// once where nothing timed out. A signal ends it (EndAllWaits).
void AwaitQuietLine(int port, PortSlot *slot) {
    if (!slot->late.answersLate)
        return;
    const double atMost = MonotonicSeconds() + kLateWindowsAtMost * slot->timeout;
    bool came = false;
    for (int bytes = 0; bytes < kLateBytesAtMost; ++bytes) {
        const Deadline window = Deadline::At(std::fmin(slot->late.from + slot->timeout, atMost));
        if (window.Passed())
            break;
        if (slot->handle < 0) { // a failed line: nothing to take, the flush opens it again
            window.Await();
            break;
        }
        const int byte = slot->backend->readByte(slot->handle, window.SecondsLeft());
        if (byte == kComErrTimeout)
            continue; // the window has passed, or the program ends
        if (byte < 0) {
            NotingLineFailure(slot, byte);
            break;
        }
        TrafficLogReceived(port, byte);
        slot->late.from = MonotonicSeconds();
        came = true;
    }
    // A window that passed with nothing in it, after a command that got its
    // answer in time: the device keeps time again. One cut short by a signal
    // proves nothing.
    if (g_waitsEnded)
        return;
    if (!came && !slot->late.timedOutSinceWait) {
        slot->late.answersLate = false;
        slot->late.latePeers.clear();
        slot->late.bareLatePeers.clear();
    }
    slot->late.timedOutSinceWait = false;
}

} // namespace

void ComSetBackend(const ComBackend *backend) {
    g_backend = backend ? backend : &kComSystemBackend;
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize) {
    const ComLineSettings line = {baudRate, parity,         dataBits,
                                  stopBits, inputQueueSize, outputQueueSize};
    // Checked here once, before any backend opens anything.
    if (port < 1 || port > kComMaxPort || !deviceName || !ComFrameValid(line) ||
        inputQueueSize < 0 || outputQueueSize < 0)
        return kComErrBadArgument;
    if (g_ports[port].backend)
        return kComErrAlreadyOpen;
    // The settings are read once for an open: the device, and the settings
    // file's log unless the program chose one itself.
    const Settings settings = LoadSettings();
    if (!TrafficLogChosen())
        TrafficLogOpen(settings.trace.value.c_str());
    ComOpenFailure &why = g_openFailures[port];
    why = ComOpenFailure();
    const ComBackend *backend = nullptr;
    Setting device;
    const int handle = OpenDevice(deviceName, line, settings, &backend, &device, &why);
    if (handle < 0) {
        TrafficLogOpenFailed(port, ComOpenFailureWords(why, false, true).c_str());
        return handle;
    }
    why = ComOpenFailure();
    PortSlot &slot = g_ports[port];
    const PortSlot::LateWindow late = slot.late;
    slot = PortSlot();
    if (late.device == device.value)
        slot.late = late;
    slot.late.device = device.value;
    slot.backend = backend;
    slot.handle = handle;
    slot.name = deviceName;
    slot.device = device.value;
    slot.line = line;
    TrafficLogPortOpened(port, device, Confirmed(backend, handle));
    return 0;
}

int CloseCom(int port) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    // The late answers of this program's commands are its own: taken off the
    // line before another program can open it and take them for its answers
    // (a failed line not open again has none to give).
    if (slot->handle >= 0)
        AwaitQuietLine(port, slot);
    const PortSlot::LateWindow late = slot->late;
    int result = 0;
    if (slot->handle >= 0) { // else a failed line not open again: closed already
        TrafficLogPortClosed(port);
        result = slot->backend->close(slot->handle);
    }
    *slot = PortSlot();
    slot->late = late;
    return result < 0 ? result : 0;
}

std::string ComDevice(int port) {
    const PortSlot *slot = OpenSlot(port);
    return slot ? slot->device : std::string();
}

void CloseAllCom(void) {
    for (int port = 1; port <= kComMaxPort; ++port)
        if (g_ports[port].backend)
            CloseCom(port);
}

int SetComTime(int port, double seconds) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return kComErrBadArgument;
    slot->timeout = seconds;
    return 0;
}

int GetComTime(int port, double *seconds) {
    PortSlot *slot = OpenSlot(port);
    if (!slot || !seconds)
        return slot ? kComErrBadArgument : kComErrNotOpen;
    *seconds = slot->timeout;
    return 0;
}

int FlushInQ(int port) {
    // The start of a transaction: a line that failed is tried again here.
    if (PortSlot *held = OpenSlot(port); held && FailureAfterReopening(port, held) != 0)
        return held->failure;
    int result = 0;
    PortSlot *slot = LiveSlot(port, &result);
    TrafficLogFlush(port);
    return slot ? NotingLineFailure(slot, slot->backend->flushIn(slot->handle)) : result;
}

int FlushOutQ(int port) {
    int result = 0;
    PortSlot *slot = LiveSlot(port, &result);
    return slot ? NotingLineFailure(slot, slot->backend->flushOut(slot->handle)) : result;
}

int ComWrt(int port, const char *bytes, int count) {
    int result = 0;
    PortSlot *slot = LiveSlot(port, &result);
    if (!slot)
        return result;
    if (!bytes || count < 0)
        return kComErrBadArgument;
    const int written =
        NotingLineFailure(slot, slot->backend->write(slot->handle, bytes, count, slot->timeout));
    if (written > 0)
        TrafficLogSent(port, bytes, written);
    return written;
}

int GetOutQLen(int port) {
    int result = 0;
    PortSlot *slot = LiveSlot(port, &result);
    return slot ? NotingLineFailure(slot, slot->backend->outQueueLength(slot->handle)) : result;
}

int ComRdByte(int port) {
    int result = 0;
    PortSlot *slot = LiveSlot(port, &result);
    if (!slot)
        return result;
    const int byte = NotingLineFailure(slot, slot->backend->readByte(slot->handle, slot->timeout));
    if (byte >= 0) {
        TrafficLogReceived(port, byte);
        // A byte taken after a time-out may be a late answer, and more may
        // follow: a bare acknowledgement waits for them. (A read tells its
        // own answer from another's by the echo: it needs no mark.)
        if (slot->late.answersLate)
            slot->late.from = MonotonicSeconds();
    } else if (byte == kComErrTimeout) {
        slot->late.from = MonotonicSeconds();
        slot->late.answersLate = true;
        slot->late.timedOutSinceWait = true;
        slot->late.latePeers.insert(slot->late.peer);
        if (slot->late.bare)
            slot->late.bareLatePeers.insert(slot->late.peer);
        TrafficLogTimeout(port, slot->timeout);
    } else
        TrafficLogReadError(port, byte);
    return byte;
}

int ComAwaitLateAnswers(int port, int peer, ComLateRule rule) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    slot->late.peer = peer;
    slot->late.bare = rule == kComLateAnyPeer;
    if (rule == kComLateSamePeer && !slot->late.latePeers.count(peer))
        return 0;
    AwaitQuietLine(port, slot);
    return 0;
}

void ComLateAnswerTaken(int port, int peer) {
    PortSlot *slot = OpenSlot(port);
    if (!slot || slot->late.bareLatePeers.count(peer))
        return;
    // Its answer is in: nothing more is owed by it, and once no one owes
    // one, nothing is late (no window until the next time-out).
    slot->late.latePeers.erase(peer);
    if (slot->late.latePeers.empty())
        slot->late.answersLate = false;
}

std::string ComFailureWords(int port, bool german) {
    const PortSlot *slot = OpenSlot(port);
    if (!slot || slot->failure == 0)
        return "";
    if (!slot->unrevived.empty()) // still gone: why it cannot be opened again
        return ComOpenFailureWords(slot->reopenWhy, german, false);
    const ComOpenFailure &why = slot->lineWhy;
    if (!why.detail.empty())
        return german && !why.detailGerman.empty() ? why.detailGerman : why.detail;
    return ComLineFailureWords(slot->failure, german);
}

int GetComFailure(int port) {
    PortSlot *slot = OpenSlot(port);
    return slot ? slot->failure : kComErrNotOpen;
}

const ComOpenFailure &ComLastOpenFailure(int port) {
    static const ComOpenFailure kNone;
    return port >= 1 && port <= kComMaxPort ? g_openFailures[port] : kNone;
}
