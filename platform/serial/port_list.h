// The serial devices present, as the system describes them: read from sysfs
// and /dev below a root directory ("/" on a running system; tests point it at
// a small tree of their own). Nothing is opened.
#pragma once

#include <string>
#include <vector>

struct SerialDevice {
    std::string name;   // ttyUSB0
    std::string path;   // /dev/ttyUSB0
    std::string driver; // ftdi_sio, serial8250, cdc_acm ...
    std::string vendorId, productId, manufacturer, product, serial; // USB only
    std::string byId; // its /dev/serial/by-id name, if it has one
};

// ttyS ports with a UART behind them, then ttyUSB and ttyACM, each in order.
std::vector<SerialDevice> ListSerialDevices(const std::string &root);

// The stable /dev/serial/by-id name of a device path, or "" (path is taken
// as on the running system, below root).
std::string StableNameOf(const std::string &root, const std::string &path);
