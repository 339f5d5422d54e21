/*
 * Resolves a port name to its device in three steps: check the name, refuse if the settings are in
 * error, then let PortDevice choose.
 */
#include "platform/serial/port_names.h"

#include "platform/serial/rs232.h"
#include "platform/settings/settings.h"
#include "platform/settings/system_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int ComResolve(const char *deviceName, const Settings &settings, Setting *setting,
               ComOpenFailure *failure) {
    // Setting bit 0x20 folds case, and a short name stops at its terminating zero.
    if (!deviceName || (deviceName[0] | 0x20) != 'c' || (deviceName[1] | 0x20) != 'o' ||
        (deviceName[2] | 0x20) != 'm')
        return kComErrBadArgument;
    const char *digits = deviceName + 3;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(digits, &end, 10);
    // The first-digit test refuses what strtol would accept: blanks, signs and leading zeros, as
    // in "com01".
    if (*digits < '1' || *digits > '9' || *end != '\0' || errno != 0 || n > kComMaxPort)
        return kComErrBadArgument;
    if (n <= kSystemPorts && !settings.errors.empty()) {
        // No port opens while a settings file is wrong: it may be this port's line.
        failure->where = settings.errorPlaces.front();
        failure->detail = settings.errors.front();
        failure->detailGerman = settings.errorsGerman.front();
        return kComErrSettingsFile;
    }
    *setting = PortDevice(settings, static_cast<int>(n));
    // Filled in on success, so a later failure can name the device.
    failure->device = setting->value;
    return 0;
}
