// ovik3ctl ports: which serial devices there are and which one each port
// stands for; ports set: name a port's device in the user's settings file.
#pragma once

#include <string>

namespace ctl {

int ListPorts(bool json);
int SetPort(int port, const std::string &path, bool json);

// Why the last open failed, with a hint where one helps; "" if unknown.
std::string OpenFailureExplained();

} // namespace ctl
