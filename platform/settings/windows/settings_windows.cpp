/*
 * Supplies the Windows side of the settings: which values a key accepts, the default port, and
 * where the two files lie. SystemValueProblem sorts a value with ComName and DrivePath and may
 * rewrite it in place, so its caller has to go on with the changed string. The paths are built
 * from the environment at each call, so a changed variable moves them at once.
 */
#include "platform/settings/settings.h"
#include "platform/settings/settings_system.h"
#include "platform/text/native_strings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

// "COM12" (any case, 1 to 256): a port's own name.
bool ComName(const std::string &v) {
    // The length is tested first, so the indexes after it exist: "COM" and one to three digits.
    // Setting bit 0x20 folds ASCII capitals to small letters. A leading zero rules out COM0 and
    // COM01.
    if (v.size() < 4 || v.size() > 6 || (v[0] | 0x20) != 'c' || (v[1] | 0x20) != 'o' ||
        (v[2] | 0x20) != 'm' || v[3] == '0')
        return false;
    for (size_t i = 3; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9')
            return false;
    // Three digits at most cannot overflow atoi; COM256 passes, COM257 does not.
    return std::atoi(v.c_str() + 3) <= 256;
}

bool DrivePath(const std::string &v) {
    // The slash is required because C:name is relative to the drive's current folder.
    return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
           (v[2] == '\\' || v[2] == '/');
}

} // namespace

SettingsFault SystemValueProblem(bool port, const std::string &key, std::string *value) {
    if (port && ComName(*value)) {
        std::string upper = *value;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        *value = "\\\\.\\" + upper;
        // "com12" has now become \\.\COM12 in the caller's string.
        return {};
    }
    // COM300 fails ComName and, lacking the device prefix, ends here.
    if (port && value->rfind("\\\\.\\", 0) != 0)
        return {key + " needs a port (COM12 or \\\\.\\COM12), not '" + *value + "'",
                key + " braucht einen Port (COM12 oder \\\\.\\COM12), nicht \u00bb" + *value +
                    "\u00ab"};
    if (port || DrivePath(*value) || value->rfind("\\\\", 0) == 0) // C:\..., \\server\share\...
        return {};
    return {key + " needs a full path (C:\\...), not '" + *value + "'",
            key + " braucht einen vollst\u00e4ndigen Pfad (C:\\...), nicht \u00bb" + *value +
                "\u00ab"};
}

// COMn is the port of that name.
std::string DefaultPortDevice(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

const char *NewFileLineEnd() {
    return "\r\n";
}

// The machine's and the user's application data.
std::string SystemSettingsFile() {
    const std::string named = EnvironmentValue("OVIK3_SYSTEM_CONF");
    const std::string data = EnvironmentValue("PROGRAMDATA");
    return !named.empty() ? named
                          : (data.empty() ? "C:\\ProgramData" : data) + "\\ovik3\\ovik3.conf";
}

std::string UserSettingsFile() {
    // Without APPDATA the path is relative, so it follows the current folder.
    const std::string data = EnvironmentValue("APPDATA");
    return (data.empty() ? "." : data) + "\\ovik3\\ovik3.conf";
}

void SetVariable(const std::string &name, const std::string &value) {
    // An empty value removes the variable, as _putenv_s defines it.
    _putenv_s(name.c_str(), value.c_str());
}
