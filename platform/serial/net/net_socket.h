// TCP for the network lines, one file per system (posix/net_socket_posix.cpp,
// windows/net_socket_windows.cpp): connect within a bound, send, receive
// within a deadline, close. Only connects, never listens.
#pragma once

#include "platform/system/deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A connected socket (0 or more), or -1 with why (the system's words, and in
// whyGerman the same for the operator): the host not found, refused, or no
// answer before the deadline.
std::intptr_t NetConnect(const std::string &host, int port, const Deadline &deadline,
                         std::string *why, std::string *whyGerman);
// Bytes sent (all, unless the deadline passed), or -1 when the connection failed.
long NetSend(std::intptr_t socket, const char *bytes, size_t count, const Deadline &deadline);
// Bytes received (1 or more), 0 when none came before the deadline, -1 when
// the peer closed the connection or it failed.
long NetReceive(std::intptr_t socket, char *buffer, size_t size, const Deadline &deadline);
void NetClose(std::intptr_t socket);
