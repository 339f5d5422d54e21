/*
 * Opens a TCP connection and moves bytes over it through Winsock, with each wait bounded by the
 * caller's deadline. NetConnect resolves the host, tries its addresses in turn and hands back a
 * non-blocking socket as an integer. NetSend and NetReceive rely on that mode: they try the call
 * first and wait in Ready just when Winsock answers WSAEWOULDBLOCK.
 */
#include "platform/serial/net/net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace {

bool Started() {
    // The first call runs WSAStartup and later calls get the kept result, so a failed start stays
    // failed for the life of the process.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool Ready(SOCKET s, short events, const Deadline &deadline) {
    for (;;) {
        // SliceMs may give less than the whole time left, so a poll that finds nothing asks again;
        // 0 means the deadline is over.
        const int ms = deadline.SliceMs();
        if (ms == 0)
            return false;
        WSAPOLLFD p = {s, events, 0};
        const int ready = WSAPoll(&p, 1, ms);
        if (ready != 0)
            return true; // ready, or failed: the next call says which
    }
}

std::string Words(int error) {
    char text[256] = "";
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string words(text, n);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    // With no system text n is 0 and the number stands in, e.g. "error 10061".
    return words.empty() ? "error " + std::to_string(error) : words;
}

} // namespace

// The common refusals in the operator's words, the system's in brackets.
std::string GermanWords(int error) {
    const char *german = error == WSAECONNREFUSED   ? "Verbindung abgelehnt"
                         : error == WSAETIMEDOUT    ? "keine Antwort (Zeit\u00fcberschreitung)"
                         : error == WSAEHOSTUNREACH ? "Rechner nicht erreichbar"
                         : error == WSAENETUNREACH  ? "Netz nicht erreichbar"
                         : error == WSAECONNRESET   ? "Verbindung zur\u00fcckgesetzt"
                                                    : nullptr;
    return german ? std::string(german) + " (" + Words(error) + ")"
                  : "Systemfehler " + std::to_string(error) + " (" + Words(error) + ")";
}

std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline,
                         std::string *why, std::string *whyGerman) {
    if (!Started()) {
        *why = "Winsock cannot be started";
        *whyGerman = "Winsock l\u00e4sst sich nicht starten";
        return -1;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        // Fetched before the messages are built, as later system calls may overwrite it.
        const int error = WSAGetLastError();
        *why = "host " + host + ": " + Words(error);
        *whyGerman = "Rechner " + host + " nicht gefunden (" + Words(error) + ")";
        return -1;
    }
    SOCKET s = INVALID_SOCKET;
    // The first address that connects ends the loop. The addresses share one deadline, so a slow
    // one leaves less time for the next.
    for (addrinfo *a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        u_long nonBlocking = 1;
        // Set before connect, which would otherwise block for the system's own time-out and ignore
        // the deadline.
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int error = 0;
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                int length = sizeof error;
                // The order matters: once Ready returns true, getsockopt writes the outcome into
                // error itself, 0 for a connection or e.g. WSAECONNREFUSED. If the wait runs out,
                // or the query fails, it counts as a time-out.
                error = Ready(s, POLLWRNORM, deadline) &&
                                getsockopt(s, SOL_SOCKET, SO_ERROR,
                                           reinterpret_cast<char *>(&error), &length) == 0
                            ? error
                            : WSAETIMEDOUT;
            }
        }
        if (error != 0) {
            *why = Words(error);
            *whyGerman = GermanWords(error);
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET)
        return -1;
    const BOOL on = TRUE; // a frame goes out at once, not gathered with the next
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return static_cast<std::intptr_t>(s);
}

long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline) {
    const SOCKET s = static_cast<SOCKET>(socket);
    size_t done = 0;
    // send may take just part of the bytes, so the rest is offered again. At the deadline the
    // count so far is returned, which may be less than asked; a real error gives -1 even after
    // some bytes went out.
    while (done < count) {
        const int n = send(s, bytes + done, static_cast<int>(count - done), 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!Ready(s, POLLWRNORM, deadline))
                break;
        } else {
            return -1;
        }
    }
    return static_cast<long>(done);
}

long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline) {
    const SOCKET s = static_cast<SOCKET>(socket);
    for (;;) {
        // Tried before the deadline is looked at, so bytes already there are delivered even when
        // no time is left. 0 means nothing came in time, -1 an error or a connection the peer has
        // closed.
        const int n = recv(s, buffer, static_cast<int>(size), 0);
        if (n > 0)
            return n;
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        if (!Ready(s, POLLRDNORM, deadline))
            return 0;
    }
}

void NetClose(std::intptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}
