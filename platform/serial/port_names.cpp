#include "port_names.h"

#include "rs232.h"
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int ComDeviceSetting(const char *deviceName, Setting *setting, ComOpenFailure *failure) {
    if (!deviceName || (deviceName[0] | 0x20) != 'c' || (deviceName[1] | 0x20) != 'o' ||
        (deviceName[2] | 0x20) != 'm')
        return kComErrBadArgument;
    const char *digits = deviceName + 3;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(digits, &end, 10);
    if (*digits < '1' || *digits > '9' || *end != '\0' || errno != 0 || n > kComMaxPort)
        return kComErrBadArgument;
    const Settings settings = LoadSettings();
    if (n <= kSettingsPorts && !settings.errors.empty()) {
        // No port opens while a settings file is wrong: it may be this port's line.
        failure->where = settings.errorPlaces.front();
        failure->detail = settings.errors.front();
        return kComErrSettingsFile;
    }
    *setting = PortDevice(settings, static_cast<int>(n));
    return 0;
}

int ComDevicePath(const char *deviceName, char *path, size_t size, ComOpenFailure *failure) {
    Setting setting;
    if (int refused = ComDeviceSetting(deviceName, &setting, failure))
        return refused;
    failure->device = setting.value;
    int written = std::snprintf(path, size, "%s", setting.value.c_str());
    if (written > 0 && static_cast<size_t>(written) < size)
        return 0;
    failure->detail = "the device's name is too long";
    return kComErrOpenFailed;
}
