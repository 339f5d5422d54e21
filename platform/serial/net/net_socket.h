// TCP for the network lines, one file per system (posix/net_socket_posix.cpp,
// windows/net_socket_windows.cpp): connect within a bound, send, receive
// within a deadline, close. Only connects, never listens.
#pragma once

#include "platform/system/deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Why a connection could not be made or failed, as a kind the words are
// chosen by, and the system's own words (English) besides.
enum class NetFailure {
    kNone,
    kHostUnknown,    // the name has no address
    kLookupTimedOut, // the name server did not answer before the deadline
    kRefused,        // nobody listens on that port
    kUnreachable,    // no route to the host or its network
    kTimedOut,       // no answer to the connect before the deadline
    kClosed,         // the server closed the connection
    kReset,          // the server or the network reset it
    kNoLocalAddress, // this machine has no address to connect from
    kNoResources,    // the system is out of sockets or buffers
    kForbidden,      // the system forbids the connection (a firewall)
    kOther,
};

struct NetWhy {
    NetFailure kind = NetFailure::kNone;
    std::string system;
};

// A connected socket (0 or more), or -1 with why. The name is looked up
// within the same deadline.
std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline, NetWhy *why);
// Bytes sent (all, unless the deadline passed), or -1 when the connection failed.
long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline,
             NetWhy *why);
// Bytes received (1 or more), 0 when none came before the deadline, -1 when
// the peer closed the connection or it failed.
long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline,
                NetWhy *why);
// Bytes sent that the peer has not acknowledged yet (or not taken into its
// window), or -1 where the system does not say.
long NetUnacknowledged(std::intptr_t socket);
void NetClose(std::intptr_t socket);
