// What went wrong on a line through a device server, in the operator's words
// (German) and in English: the connection's failure, and what the server
// itself said before it closed.
#pragma once

#include "platform/serial/net/net_socket.h"

#include <string>

struct NetWords {
    std::string english, german;
};

// A connect, a lookup, or an open connection that failed. The host is named
// where the failure is the name's; seconds is the open's time limit.
NetWords ConnectionWords(const NetWhy &why, const std::string &host, double seconds);

// The text a server sent before it closed (ser2net's "Port already in use",
// "Device open failure: Value or file not found"); false when there is none.
// *inUse: another client holds the server's port, which may end soon.
bool ServerSaid(const std::string &received, NetWords *words, bool *inUse);

// Fixed words of the telnet exchange.
NetWords NoRfc2217();
// An open line's server that stopped answering: a purge request (RFC 2217)
// or what was sent (raw) not answered within its time.
NetWords NotAnswering(bool rfc2217);
NetWords ProtocolBroken();
