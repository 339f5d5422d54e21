// The serial devices present, as the system describes them: read from sysfs
// and /dev below a root directory ("/" on a running system; tests point it at
// a small tree of their own). Nothing is opened.
#pragma once

#include <string>
#include <vector>

struct SerialDevice {
    bool console = false; // one of this machine's system consoles: never opened
    std::string name;     // ttyUSB0
    std::string path;     // /dev/ttyUSB0
    std::string driver;   // ftdi_sio, serial8250, cdc_acm ...
    std::string vendorId, productId, manufacturer, product, serial; // USB only
    std::string byId; // its /dev/serial/by-id name, if it has one
};

// ttyS ports with a UART behind them, then ttyUSB and ttyACM, each in order.
std::vector<SerialDevice> ListSerialDevices(const std::string &root);

// The stable /dev/serial/by-id name of a device path, or "" (path is taken
// as on the running system, below root).
std::string StableNameOf(const std::string &root, const std::string &path);

// The root the serial devices are found below: "/", unless OVIK3_DEVICE_ROOT
// names another (tests point it at a tree of their own).
std::string DeviceRoot();

// Whether the device (a path as it is opened) is one of the system consoles
// found below root: /dev/console or a terminal that
// /sys/class/tty/console/active names (often ttyS0, the default of COM1).
// Such a device is never opened: what the program writes there would reach
// the console. Decided from the names, before any open.
bool IsSystemConsole(const std::string &root, const std::string &device);
// The same for a device already opened: what was opened is checked, not a
// name that may have been pointed elsewhere meanwhile. (Windows: never.)
bool IsSystemConsoleOpen(const std::string &root, int fd);
