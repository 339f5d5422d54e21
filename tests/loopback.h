// TCP on 127.0.0.1 for the tests of the network lines: a socket bound to a
// port of the system's choosing, and whether a port is listened on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

inline sockaddr_in Address(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A socket bound to a free port on 127.0.0.1, and that port.
inline int Bound(int *port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(0);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

// A port nobody listens on now: one just given up.
inline int FreePort() {
    int port = 0;
    close(Bound(&port));
    return port;
}

inline bool Listened(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Address(port);
    const bool up = connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return up;
}

} // namespace loopback
