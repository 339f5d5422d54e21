/*
 * Opens, feeds and drains TCP connections through Winsock, with the waits bounded by the caller's
 * deadline. NetConnect resolves the host and tries the addresses found in turn. The socket it
 * returns is non-blocking, and NetSend and NetReceive depend on that: they try the call first and
 * wait in Ready only on WSAEWOULDBLOCK. Errors of the socket calls go through Failed, which gives
 * the caller a kind to branch on and the system's words. The caller ends the connection with
 * NetClose.
 */
#include "platform/serial/net/net_socket.h"
#include "platform/serial/net/within_deadline.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The static runs WSAStartup once, even with several threads calling, and keeps the result: a
// failed start is not tried again in this process.
bool Started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// False only when the deadline has run out. A WSAPoll that returns 0 ends just one slice, and the
// next SliceMs decides whether to go on.
bool Ready(SOCKET s, short events, const Deadline &deadline) {
    for (;;) {
        const int ms = deadline.SliceMs();
        if (ms == 0)
            return false;
        WSAPOLLFD p = {s, events, 0};
        const int ready = WSAPoll(&p, 1, ms);
        if (ready != 0)
            return true; // ready, or failed: the next call says which
    }
}

// Line ends and full stops are trimmed so that the words fit inside a longer message. An error
// without a text, say 10061, becomes "error 10061".
std::string Words(int error) {
    char text[256] = "";
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string words(text, n);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

NetFailure Kind(int error) {
    switch (error) {
    case WSAECONNREFUSED:
        return NetFailure::kRefused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
        return NetFailure::kUnreachable;
    case WSAETIMEDOUT:
        return NetFailure::kTimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
        return NetFailure::kReset;
    case WSAEADDRNOTAVAIL:
    case WSAEADDRINUSE:
    case WSAEAFNOSUPPORT:
        return NetFailure::kNoLocalAddress;
    case WSAENOBUFS:
    case WSAEMFILE:
        return NetFailure::kNoResources;
    case WSAEACCES:
        return NetFailure::kForbidden;
    default:
        return NetFailure::kOther;
    }
}

long Failed(int error, NetWhy *why) {
    why->kind = Kind(error);
    why->system = Words(error);
    return -1;
}

struct Address {
    sockaddr_storage address;
    int length, family, type, protocol;
};
struct Found {
    int error = 0; // getaddrinfo's
    std::string words;
    std::vector<Address> addresses;
};

Found Lookup(const std::string &host, int port) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    Found found;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        // Read here because Winsock keeps the last error per thread, and the lookup need not run
        // on NetConnect's.
        found.error = WSAGetLastError();
        found.words = Words(found.error);
        return found;
    }
    for (addrinfo *a = list; a; a = a->ai_next) {
        Address address = {};
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = static_cast<int>(a->ai_addrlen);
        address.family = a->ai_family;
        address.type = a->ai_socktype;
        address.protocol = a->ai_protocol;
        found.addresses.push_back(address);
    }
    freeaddrinfo(list);
    return found;
}

} // namespace

std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline, NetWhy *why) {
    if (!Started()) {
        why->kind = NetFailure::kOther;
        why->system = "Winsock cannot be started";
        return -1;
    }
    // A name server that does not answer would hold the open for as long as
    // the resolver's own retries take (10 s and more).
    const std::optional<Found> found =
        WithinDeadline<Found>([host, port] { return Lookup(host, port); }, deadline);
    if (!found) {
        why->kind = NetFailure::kLookupTimedOut;
        why->system.clear();
        return -1;
    }
    if (found->error != 0) {
        // These are the resolver's own codes, which Kind does not know and would turn into kOther.
        why->kind = found->error == WSAHOST_NOT_FOUND || found->error == WSANO_DATA ||
                            found->error == WSATRY_AGAIN
                        ? NetFailure::kHostUnknown
                        : Kind(found->error);
        why->system = found->words;
        return -1;
    }
    SOCKET s = INVALID_SOCKET;
    for (const Address &a : found->addresses) {
        s = socket(a.family, a.type, a.protocol);
        if (s == INVALID_SOCKET) {
            Failed(WSAGetLastError(), why);
            continue;
        }
        // Set before connect, which would otherwise block for the system's own time-out, whatever
        // the deadline.
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int error = 0;
        if (connect(s, reinterpret_cast<const sockaddr *>(&a.address), a.length) != 0) {
            error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                int length = sizeof error;
                // A finished attempt leaves its outcome in SO_ERROR: 0 when connected, or for
                // example WSAECONNREFUSED, which becomes kRefused. If the deadline ends the wait,
                // the attempt counts as WSAETIMEDOUT. The addresses share one deadline, so a slow
                // first one leaves less time for the next.
                error = Ready(s, POLLWRNORM, deadline) &&
                                getsockopt(s, SOL_SOCKET, SO_ERROR,
                                           reinterpret_cast<char *>(&error), &length) == 0
                            ? error
                            : WSAETIMEDOUT;
            }
        }
        if (error == 0)
            break;
        // Each failed address overwrites why, so when none connects the caller sees the last one's
        // reason.
        Failed(error, why);
        closesocket(s);
        s = INVALID_SOCKET;
    }
    if (s == INVALID_SOCKET)
        return -1;
    const BOOL on = TRUE; // a frame goes out at once, not gathered with the next
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    // Every segment acknowledged at once: a server that holds its next one
    // until this is acknowledged (Nagle) would otherwise hold the device's
    // answer behind the purge's for Windows' delayed acknowledgement.
    DWORD frequency = 1, returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned,
             nullptr, nullptr);
    return static_cast<std::intptr_t>(s);
}

long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline,
             NetWhy *why) {
    const SOCKET s = static_cast<SOCKET>(socket);
    size_t done = 0;
    while (done < count) {
        // send may take only a part: if it accepts 6 of 10 bytes, done becomes 6 and the next
        // round offers the 4 from bytes + 6.
        const int n = send(s, bytes + done, static_cast<int>(count - done), 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!Ready(s, POLLWRNORM, deadline))
                break;
        } else {
            return Failed(n < 0 ? WSAGetLastError() : WSAECONNRESET, why);
        }
    }
    // Less than count when the deadline ended the wait. That is not reported as a failure, so the
    // caller must compare.
    return static_cast<long>(done);
}

long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline,
                NetWhy *why) {
    const SOCKET s = static_cast<SOCKET>(socket);
    for (;;) {
        // Tried before any wait, so bytes already here are returned even after the deadline. A 0
        // from recv means the peer closed its side and becomes -1 with kClosed; the 0 returned
        // below means nothing came in time.
        const int n = recv(s, buffer, static_cast<int>(size), 0);
        if (n > 0)
            return n;
        if (n == 0) {
            why->kind = NetFailure::kClosed;
            why->system.clear();
            return -1;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return Failed(error, why);
        if (!Ready(s, POLLRDNORM, deadline))
            return 0;
    }
}

long NetUnacknowledged(std::intptr_t) {
    return -1; // Winsock says it only from Windows 10 1703 on (SIO_TCP_INFO)
}

// To be called once per socket: Winsock may give the same value to a later one, which a second
// close would then hit.
void NetClose(std::intptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}
