/*
 * Connects, sends and receives over non-blocking TCP sockets, with each wait held to the caller's
 * deadline. NetConnect resolves the name on a separate thread, then tries the addresses in turn
 * until one connects. NetSend and NetReceive try the system call first and wait in Ready only when
 * it would block or was interrupted. Failures pass through Kind, which reduces errno values to the
 * kinds that ConnectionWords puts into sentences. The caller owns the returned descriptor and
 * gives it back through NetClose.
 */
#include "platform/serial/net/net_socket.h"
#include "platform/serial/net/within_deadline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
        // An interrupted poll goes round again, and SliceMs is asked afresh, so signals cannot
        // stretch the wait past the deadline.
        if (ready < 0 && errno != EINTR)
            return true; // the next call says what failed
    }
}

NetFailure Kind(int error) {
    switch (error) {
    case ECONNREFUSED:
        return NetFailure::kRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return NetFailure::kUnreachable;
    case ETIMEDOUT:
        return NetFailure::kTimedOut;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return NetFailure::kReset;
    case EADDRNOTAVAIL:
    case EADDRINUSE:
    case EAFNOSUPPORT:
        return NetFailure::kNoLocalAddress;
    case ENOBUFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return NetFailure::kNoResources;
    case EACCES:
    case EPERM:
        return NetFailure::kForbidden;
    default:
        return NetFailure::kOther;
    }
}

// Takes the error as an argument so that callers read errno before another call can change it.
// Returns -1 so that they can return its result directly.
int Failed(int error, NetWhy *why) {
    why->kind = Kind(error);
    why->system = std::strerror(error);
    return -1;
}

// A copy of one addrinfo entry, which stays valid after freeaddrinfo and can be handed from the
// lookup thread to the caller.
struct Address {
    sockaddr_storage address;
    socklen_t length;
    int family, type, protocol;
};
struct Found {
    int error = 0; // getaddrinfo's
    std::vector<Address> addresses;
};

Found Lookup(const std::string &host, int port) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    Found found;
    found.error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // The list is walked only after success; on an error its content is not to be relied on.
    for (addrinfo *a = found.error == 0 ? list : nullptr; a; a = a->ai_next) {
        Address address = {};
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        address.type = a->ai_socktype;
        address.protocol = a->ai_protocol;
        found.addresses.push_back(address);
    }
    if (list)
        freeaddrinfo(list);
    return found;
}

} // namespace

std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline, NetWhy *why) {
    // A name server that does not answer would hold the open for as long as
    // the resolver's own retries take (10 s and more).
    const std::optional<Found> found =
        WithinDeadline<Found>([host, port] { return Lookup(host, port); }, deadline);
    // No result means that the wait ended first. The lookup may still be running, which is why the
    // lambda captures host and port by value.
    if (!found) {
        why->kind = NetFailure::kLookupTimedOut;
        why->system.clear();
        return -1;
    }
    if (found->error != 0) {
        why->kind = found->error == EAI_SYSTEM ? Kind(errno) : NetFailure::kHostUnknown;
        why->system = gai_strerror(found->error);
        return -1;
    }
    int fd = -1;
    // All addresses share one deadline: if the first uses it up, a later one whose connect does
    // not finish at once counts as timed out. When none connects, why holds the last failure.
    for (const Address &a : found->addresses) {
        fd = socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            Failed(errno, why);
            continue;
        }
        int error = 0;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&a.address), a.length) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // Writable only means that the attempt is over; SO_ERROR tells how it ended, with
                // 0 for connected. A wait that reaches the deadline is turned into ETIMEDOUT, so
                // it is reported like the system's own timeout.
                socklen_t length = sizeof error;
                error = Ready(fd, POLLOUT, deadline) &&
                                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                            ? error
                            : ETIMEDOUT;
            }
        }
        if (error == 0)
            break;
        // Recorded before the close, and fd goes back to -1 so that the loop's end cannot return a
        // closed descriptor.
        Failed(error, why);
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        const int on = 1; // a frame goes out at once, not gathered with the next
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Returns the bytes handed to the system, fewer than count if the deadline came first. A failure
// gives -1 even when part has already gone out.
long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline,
             NetWhy *why) {
    size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL makes a connection closed by the peer come back as EPIPE instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = send(static_cast<int>(socket), bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!Ready(static_cast<int>(socket), POLLOUT, deadline))
                break;
        } else {
            return Failed(n < 0 ? errno : EPIPE, why);
        }
    }
    return static_cast<long>(done);
}

// Returns the number of bytes read, 0 when the deadline passed with nothing received, or -1 with
// why filled in. Since recv comes before the wait, data already there is delivered even after the
// deadline.
long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline,
                NetWhy *why) {
    const int fd = static_cast<int>(socket);
    for (;;) {
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n > 0) {
            // Acknowledged at once, not 40 ms later: a server that holds its
            // next segment until this one is acknowledged (Nagle) would
            // otherwise hold the device's answer behind the purge's.
            const int on = 1;
            // Set again after each read because Linux does not keep quick acknowledgement on
            // permanently.
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return n;
        }
        // The peer's orderly close, returned as -1 because 0 already stands for the deadline.
        if (n == 0) {
            why->kind = NetFailure::kClosed;
            why->system.clear();
            return -1;
        }
        if (errno != EAGAIN && errno != EINTR)
            return Failed(errno, why);
        if (!Ready(fd, POLLIN, deadline))
            return 0;
    }
}

// 0 means that the peer's TCP has acknowledged everything, not that its program has read it; -1
// means the query failed.
long NetUnacknowledged(std::intptr_t socket) {
    int queued = 0; // unsent and unacknowledged: both wait on the peer
    return ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void NetClose(std::intptr_t socket) {
    close(static_cast<int>(socket));
}
