/*
 * Supplies the POSIX side of the settings: where the two files lie, which device a port has by
 * default, and which values can name a device or folder.
 */
#include "platform/settings/settings.h"
#include "platform/settings/settings_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SettingsFault SystemValueProblem(bool, const std::string &key, std::string *value) {
    // An empty value is refused too.
    if (!value->empty() && (*value)[0] == '/')
        return {};
    return {key + " needs an absolute path, not '" + *value + "'",
            key + " braucht einen absoluten Pfad, nicht \u00bb" + *value + "\u00ab"};
}

std::string DefaultPortDevice(int port) {
    // COM numbers start at 1, ttyS at 0: COM1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
}

const char *NewFileLineEnd() {
    return "\n";
}

std::string SystemSettingsFile() {
    const char *named = std::getenv("OVIK3_SYSTEM_CONF");
    return named && *named ? named : "/etc/ovik3/ovik3.conf";
}

std::string UserSettingsFile() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, and HOME decides.
    if (config && *config == '/')
        return std::string(config) + "/ovik3/ovik3.conf";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/ovik3/ovik3.conf";
}

void SetVariable(const std::string &name, const std::string &value) {
    // The 1 replaces a value already set.
    setenv(name.c_str(), value.c_str(), 1);
}
