// The serial line through the Windows API: CreateFile on \\.\COMn, a DCB for
// the line settings, short read time-outs so that a wait can end between them.
#include "platform/serial/com_backend.h"
#include "platform/serial/com_errors.h"
#include "platform/serial/line_kinds.h"
#include "platform/system/deadline.h"
#include "platform/text/native_strings.h"

#include <windows.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

// The seam speaks in small ints; the handles they stand for.
constexpr int kMaxHandles = 64;
HANDLE g_handles[kMaxHandles];

// A one-byte read waits this long at most before it looks at the clock and
// the port's state again.
constexpr DWORD kSliceMs = 50;

HANDLE Get(int handle) {
    return handle >= 0 && handle < kMaxHandles ? g_handles[handle] : nullptr;
}

std::string Describe(DWORD error) {
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string described(text, n);
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                  described.back() == '.' || described.back() == ' '))
        described.pop_back();
    return described.empty() ? "error " + std::to_string(error) : described;
}

// The same for the operator: the common ones in German, the system's words
// in brackets for a technician.
std::string DescribeGerman(DWORD error) {
    const char *german = error == ERROR_GEN_FAILURE            ? "das Ger\u00e4t funktioniert nicht"
                         : error == ERROR_NOT_READY            ? "Ger\u00e4t nicht bereit"
                         : error == ERROR_DEVICE_NOT_CONNECTED ? "Ger\u00e4t nicht angeschlossen"
                         : error == ERROR_INVALID_NAME         ? "ung\u00fcltiger Name"
                         : error == ERROR_BAD_NETPATH          ? "Netzwerkpfad nicht gefunden"
                                                               : nullptr;
    return (german ? std::string(german) : "Systemfehler " + std::to_string(error)) + " (" +
           Describe(error) + ")";
}

// The device has gone (a USB adapter pulled out): no wait brings it back.
bool Gone(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED: // a USB adapter unplugged
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool SetTimeouts(HANDLE h, DWORD readWaitMs, DWORD writeMs) {
    COMMTIMEOUTS t = {};
    if (readWaitMs > 0) {
        // Returns as soon as a byte is there, else after readWaitMs.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = readWaitMs;
    } else {
        t.ReadIntervalTimeout = MAXDWORD; // what is there, without waiting
    }
    t.WriteTotalTimeoutConstant = writeMs;
    return SetCommTimeouts(h, &t) != 0;
}

int Configure(HANDLE h, const ComLineSettings *s) {
    // The queue sizes are advice to the driver, which may keep its own.
    SetupComm(h, static_cast<DWORD>(s->inputQueueSize), static_cast<DWORD>(s->outputQueueSize));
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb))
        return kComErrNotATerminal;
    dcb.BaudRate = static_cast<DWORD>(s->baudRate);
    dcb.ByteSize = static_cast<BYTE>(s->dataBits);
    dcb.Parity = static_cast<BYTE>(s->parity); // 0 to 4: none, odd, even, mark, space
    dcb.StopBits = s->stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = s->parity != 0;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // Under Wine a port may be a pseudo-terminal, which keeps neither
    // character size nor parity and then refuses the whole state; there, and
    // only there, what else was asked must still hold. A Windows driver must
    // take every setting.
    const bool taken = SetCommState(h, &dcb) != 0;
    if (!taken && !UnderWine())
        return kComErrSettings;
    DCB applied = {};
    applied.DCBlength = sizeof applied;
    if (!GetCommState(h, &applied) || applied.BaudRate != dcb.BaudRate ||
        applied.StopBits != dcb.StopBits || applied.fOutxCtsFlow || applied.fOutxDsrFlow ||
        applied.fOutX || applied.fInX || applied.fRtsControl == RTS_CONTROL_HANDSHAKE)
        return kComErrSettings;
    // A Windows driver must also keep the character frame, as on Linux: one
    // that quietly keeps 8N1 would garble every frame. (Under Wine the port
    // may be a pseudo-terminal, which never keeps it.)
    if (!UnderWine() && (applied.ByteSize != dcb.ByteSize || applied.Parity != dcb.Parity))
        return kComErrSettings;
    return SetTimeouts(h, 0, 0) ? 0 : kComErrSettings;
}

int WindowsOpen(const ComOpenRequest *request, ComOpenFailure *why) {
    const char *path = request->device;
    const ComLineSettings *settings = &request->line;
    int slot = 0;
    while (slot < kMaxHandles && g_handles[slot])
        ++slot;
    if (slot == kMaxHandles)
        return kComErrTooManyLines;
    // Share mode 0: a port another program holds cannot be opened.
    HANDLE h = CreateFileW(WideFromUtf8Text(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return kComErrInUse;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return kComErrNoDevice;
        why->detail = Describe(error);
        why->detailGerman = DescribeGerman(error);
        return kComErrOpenFailed;
    }
    int result = 0;
    if (GetFileType(h) != FILE_TYPE_CHAR)
        result = kComErrNotATerminal;
    else
        result = Configure(h, settings);
    if (result != 0) {
        CloseHandle(h);
        return result;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    g_handles[slot] = h;
    return slot;
}

int WindowsClose(int handle) {
    HANDLE h = Get(handle);
    if (!h)
        return kComErrNotOpen;
    g_handles[handle] = nullptr;
    return CloseHandle(h) ? 0 : kComErrIo;
}

int Purge(int handle, DWORD what) {
    HANDLE h = Get(handle);
    if (!h)
        return kComErrNotOpen;
    return PurgeComm(h, what) ? 0 : kComErrIo;
}

int WindowsFlushIn(int handle) {
    return Purge(handle, PURGE_RXCLEAR | PURGE_RXABORT);
}

int WindowsFlushOut(int handle) {
    return Purge(handle, PURGE_TXCLEAR | PURGE_TXABORT);
}

int WindowsWrite(int handle, const char *bytes, int count, double timeout) {
    HANDLE h = Get(handle);
    if (!h)
        return kComErrNotOpen;
    const DWORD ms = static_cast<DWORD>(std::ceil(timeout * 1000.0));
    if (!SetTimeouts(h, 0, ms > 0 ? ms : 1))
        return Gone(GetLastError()) ? kComErrHangUp : kComErrIo;
    DWORD written = 0;
    if (!WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr) && written == 0)
        return Gone(GetLastError()) ? kComErrHangUp : kComErrIo;
    return static_cast<int>(written);
}

int WindowsOutQueueLength(int handle) {
    HANDLE h = Get(handle);
    if (!h)
        return kComErrNotOpen;
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ClearCommError(h, &errors, &status))
        return kComErrIo;
    return static_cast<int>(status.cbOutQue);
}

int WindowsReadByte(int handle, double timeout) {
    HANDLE h = Get(handle);
    if (!h)
        return kComErrNotOpen;
    const Deadline deadline = Deadline::In(timeout);
    for (;;) {
        const DWORD left = static_cast<DWORD>(deadline.SliceMs());
        const DWORD slice = left < kSliceMs ? left : kSliceMs;
        if (!SetTimeouts(h, slice, 0))
            return Gone(GetLastError()) ? kComErrHangUp : kComErrIo;
        unsigned char byte = 0;
        DWORD got = 0;
        if (!ReadFile(h, &byte, 1, &got, nullptr))
            return Gone(GetLastError()) ? kComErrHangUp : kComErrIo;
        if (got == 1)
            return byte;
        // Nothing came: a port whose device has gone says so here.
        DWORD errors = 0;
        COMSTAT status = {};
        if (!ClearCommError(h, &errors, &status))
            return kComErrHangUp;
        if (left == 0)
            return kComErrTimeout;
    }
}

} // namespace

const ComBackend kComSystemBackend = {WindowsOpen,     WindowsClose, WindowsFlushIn,
                                      WindowsFlushOut, WindowsWrite, WindowsOutQueueLength,
                                      WindowsReadByte, nullptr,      nullptr};

namespace {

bool DevicePresent(const std::string &device) {
    // A port's own name (COM12, \\.\COM12) is no file to look for.
    if (device.rfind("\\\\.\\", 0) == 0 || device.find_first_of("\\/:") == std::string::npos)
        return true;
    std::error_code ec;
    return std::filesystem::exists(device, ec);
}

} // namespace

const LineKind kLineKindSystem = {&kComSystemBackend, DevicePresent};
