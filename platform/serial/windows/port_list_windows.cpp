// The serial ports Windows knows: every COMn that names a device. The root
// of the POSIX listing has no meaning here.
#include "port_list.h"
#include "rs232.h"

#include <windows.h>

std::vector<SerialDevice> ListSerialDevices(const std::string &) {
    std::vector<SerialDevice> devices;
    for (int n = 1; n <= kComMaxPort; ++n) {
        const std::string name = "COM" + std::to_string(n);
        char target[512];
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
            continue;
        SerialDevice device;
        device.name = name;
        device.path = "\\\\.\\" + name;
        device.driver = target; // \Device\Serial0, \Device\VCP0 ...
        devices.push_back(device);
    }
    return devices;
}

std::string StableNameOf(const std::string &, const std::string &) {
    return ""; // a COM number is already what the operator picks
}
