// The serial ports Windows knows: every COMn that names a device, with what
// the device manager says of it (friendly name, maker, USB identity) where it
// has an entry. The root of the POSIX listing has no meaning here.
#include "platform/serial/port_list.h"
#include "platform/text/native_strings.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

std::string Property(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property) {
    wchar_t value[512] = L"";
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr,
                                           reinterpret_cast<BYTE *>(value), sizeof value - 2,
                                           nullptr))
        return "";
    return Utf8FromWideText(value);
}

// "USB\VID_0403&PID_6001\A50285BI" or the first hardware id: the USB ids.
void UsbIds(const std::string &id, SerialDevice *device) {
    const size_t vid = id.find("VID_"), pid = id.find("PID_");
    if (vid != std::string::npos && id.size() >= vid + 8)
        device->vendorId = id.substr(vid + 4, 4);
    if (pid != std::string::npos && id.size() >= pid + 8)
        device->productId = id.substr(pid + 4, 4);
}

// What the device manager knows of each port, by its name ("COM12").
std::map<std::string, SerialDevice> DeviceManagerPorts() {
    std::map<std::string, SerialDevice> ports;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = L"";
        DWORD size = sizeof name - 2;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, nullptr,
                                            reinterpret_cast<BYTE *>(name), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!named)
            continue;
        SerialDevice d;
        d.product = Property(set, &device, SPDRP_FRIENDLYNAME);
        d.manufacturer = Property(set, &device, SPDRP_MFG);
        d.driver = Property(set, &device, SPDRP_SERVICE);
        UsbIds(Property(set, &device, SPDRP_HARDWAREID), &d);
        ports[Utf8FromWideText(name)] = d;
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

} // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string &) {
    // Every DOS device name there is; the COM ports among them.
    std::vector<wchar_t> names(65536);
    DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    std::vector<SerialDevice> devices;
    const std::map<std::string, SerialDevice> known = DeviceManagerPorts();
    for (const wchar_t *name = names.data(); length && *name; name += wcslen(name) + 1) {
        const std::string text = Utf8FromWideText(name);
        if (text.size() < 4 || _strnicmp(text.c_str(), "COM", 3) != 0 ||
            text.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        SerialDevice device;
        auto entry = known.find(text);
        if (entry != known.end())
            device = entry->second;
        wchar_t target[512] = L"";
        if (device.driver.empty() && QueryDosDeviceW(name, target, 511))
            device.driver = Utf8FromWideText(target); // \Device\Serial0, \Device\VCP0 ...
        device.name = text;
        device.path = "\\\\.\\" + text;
        devices.push_back(device);
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        return std::atoi(a.name.c_str() + 3) < std::atoi(b.name.c_str() + 3);
    });
    return devices;
}

std::string StableNameOf(const std::string &, const std::string &) {
    return ""; // a COM number is already what the operator picks
}

std::string DeviceRoot() {
    return "";
}

bool IsSystemConsole(const std::string &, const std::string &) {
    return false; // no COM port of Windows is its console
}

bool IsSystemConsoleOpen(const std::string &, int) {
    return false; // a COM port is no console on Windows
}
