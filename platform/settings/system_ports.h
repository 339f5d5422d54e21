// The system's ports, COM1 to COM8, and how each is named: the one place the
// range and the name are written.
#pragma once

#include <string>

// COM1 to COM8: the ports the settings file has a line for, and the ones the
// system's functions open.
enum { kSystemPorts = 8 };

inline bool IsSystemPort(int port) {
    return port >= 1 && port <= kSystemPorts;
}

// "COM3": how the log, the settings file and the operator's texts name port 3.
inline std::string PortName(int port) {
    return "COM" + std::to_string(port);
}

// "OVIK3_COM3": the variable that names port 3's device.
inline std::string PortVariable(int port) {
    return "OVIK3_" + PortName(port);
}
