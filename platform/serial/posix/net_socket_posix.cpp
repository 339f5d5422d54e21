/*
 * Runs TCP on non-blocking sockets: sending and receiving try the system call first and wait in
 * Ready only when it would block. NetConnect makes the descriptor the others work on, and the
 * caller owns it until NetClose. Once connected, a passed deadline shows as a short count or 0 and
 * a broken connection as -1; callers rely on that difference.
 */
#include "platform/serial/net/net_socket.h"

#include "platform/serial/failure_words.h"
#include "platform/system/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for the socket to be ready for events, in slices; false at the deadline.
bool Ready(int fd, short events, const Deadline &deadline) {
    for (;;) {
        const int ms = deadline.SliceMs();
        if (ms == 0)
            return false;
        pollfd p = {fd, events, 0};
        const int ready = poll(&p, 1, ms);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the next call says what failed
    }
}

} // namespace

std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline,
                         std::string *why, std::string *whyGerman) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        *why = "host " + host + ": " + gai_strerror(lookup);
        *whyGerman = "Rechner " + host + " nicht gefunden (" + gai_strerror(lookup) + ")";
        return -1;
    }
    int fd = -1;
    // Addresses are tried in turn until one connects, all against the same deadline. why may hold
    // an earlier address's failure even on success, so it counts only with -1.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                socklen_t length = sizeof error;
                // Writable only means the attempt is over; SO_ERROR says how it ended, 0 for
                // connected or, for instance, ECONNREFUSED. getsockopt overwrites error before the
                // chosen branch reads it.
                error = Ready(fd, POLLOUT, deadline) &&
                                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                            ? error
                            : ETIMEDOUT;
            }
        }
        if (error != 0) {
            *why = std::strerror(error);
            *whyGerman = FileFailureWords(error, true);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int on = 1; // a frame goes out at once, not gathered with the next
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline) {
    size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here, where SIGPIPE would by
        // default end the process.
        const ssize_t n = send(static_cast<int>(socket), bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!Ready(static_cast<int>(socket), POLLOUT, deadline))
                break;
        } else {
            return -1;
        }
    }
    // Less than count after a passed deadline: 6 if 6 of 10 bytes were taken.
    return static_cast<long>(done);
}

long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline) {
    for (;;) {
        // Reading before waiting lets a deadline already passed still collect what has arrived;
        // Purge drains the line this way with Deadline::In(0.0).
        const ssize_t n = recv(static_cast<int>(socket), buffer, size, 0);
        if (n > 0)
            return n;
        // recv's 0 is the peer's orderly close and must not be passed on as it is, since callers
        // take 0 for a time-out.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return -1; // closed by the peer, or reset
        if (!Ready(static_cast<int>(socket), POLLIN, deadline))
            return 0;
    }
}

void NetClose(std::intptr_t socket) {
    close(static_cast<int>(socket));
}
