// ovik3ctl ports: which serial devices there are and which one each port
// stands for; ports set: name a port's device in the user's settings file.
#pragma once

#include <string>

namespace ctl {

int ListPorts(bool json);
struct Invocation;
// ports set [--system] N PATH.
int SetPort(const Invocation &inv);

// Why the port's last open failed, with a hint where one helps.
std::string OpenFailureExplained(int port, bool german);

} // namespace ctl
