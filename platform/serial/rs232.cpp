#include "rs232.h"

#include "com_backend.h"
#include "deadline.h"
#include "port_names.h"
#include "settings.h"
#include "traffic_log.h"

#include <cmath>

namespace {

struct PortSlot {
    const ComBackend *backend; // null while the port is closed
    int handle;
    double timeout;
    int failure; // the first failure of the line itself since the open, or 0
    // The open, or the last read that timed out: late answers may follow.
    double lateFrom; // MonotonicSeconds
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
    if ((result == kComErrHangUp || result == kComErrIo) && slot->failure == 0)
        slot->failure = result;
    return result;
}

} // namespace

void ComSetBackend(const ComBackend *backend) {
    g_backend = backend ? backend : &kComSystemBackend;
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize) {
    if (port < 1 || port > kComMaxPort || !deviceName || inputQueueSize < 0 || outputQueueSize < 0)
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
    Setting device;
    int handle = ComResolve(deviceName, settings, &device, &why);
    if (handle == 0) {
        const ComOpenRequest request = {
            deviceName,
            device.value.c_str(),
            {baudRate, parity, dataBits, stopBits, inputQueueSize, outputQueueSize}};
        handle = g_backend->open(&request, &why);
    }
    if (handle < 0) {
        why.error = handle;
        TrafficLogOpenFailed(port, ComOpenFailureWords(why, false, true).c_str());
        return handle;
    }
    why = ComOpenFailure();
    g_ports[port] = PortSlot{g_backend, handle, kComDefaultTimeout, 0, MonotonicSeconds()};
    TrafficLogPortOpened(port, device);
    return 0;
}

int CloseCom(int port) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    TrafficLogPortClosed(port);
    int result = slot->backend->close(slot->handle);
    *slot = PortSlot{};
    return result < 0 ? result : 0;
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
    PortSlot *slot = OpenSlot(port);
    TrafficLogFlush(port);
    return slot ? NotingLineFailure(slot, slot->backend->flushIn(slot->handle)) : kComErrNotOpen;
}

int FlushOutQ(int port) {
    PortSlot *slot = OpenSlot(port);
    return slot ? NotingLineFailure(slot, slot->backend->flushOut(slot->handle)) : kComErrNotOpen;
}

int ComWrt(int port, const char *bytes, int count) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    if (!bytes || count < 0)
        return kComErrBadArgument;
    const int written =
        NotingLineFailure(slot, slot->backend->write(slot->handle, bytes, count, slot->timeout));
    if (written > 0)
        TrafficLogSent(port, bytes, written);
    return written;
}

int GetOutQLen(int port) {
    PortSlot *slot = OpenSlot(port);
    return slot ? NotingLineFailure(slot, slot->backend->outQueueLength(slot->handle))
                : kComErrNotOpen;
}

int ComRdByte(int port) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    const int byte = NotingLineFailure(slot, slot->backend->readByte(slot->handle, slot->timeout));
    if (byte >= 0)
        TrafficLogReceived(port, byte);
    else if (byte == kComErrTimeout) {
        slot->lateFrom = MonotonicSeconds();
        TrafficLogTimeout(port, slot->timeout);
    } else
        TrafficLogReadError(port, byte);
    return byte;
}

int ComAwaitLateAnswers(int port) {
    PortSlot *slot = OpenSlot(port);
    if (!slot)
        return kComErrNotOpen;
    Deadline::At(slot->lateFrom + slot->timeout).Await();
    return 0;
}

int GetComFailure(int port) {
    PortSlot *slot = OpenSlot(port);
    return slot ? slot->failure : kComErrNotOpen;
}

const ComOpenFailure &ComLastOpenFailure(int port) {
    static const ComOpenFailure kNone;
    return port >= 1 && port <= kComMaxPort ? g_openFailures[port] : kNone;
}
