// TCP on 127.0.0.1 for the tests of the network lines: a socket bound to a
// port of the system's choosing, and whether a port is listened on.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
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

// Something listens on the port, as the system's table of sockets shows it.
// A trial connection would be a client of its own, and ser2net answers the
// client right after one that left with "Port already in use".
inline bool Listening(int port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string row;
    std::getline(table, row); // the heading
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(wanted)) // TCP_LISTEN
            return true;
    }
    return false;
}

} // namespace loopback
