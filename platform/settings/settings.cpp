#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace {

std::string Trim(const std::string &s) {
    const char *blank = " \t\r";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

// The port number of a key "COMn" (any case), or 0.
int PortKey(const std::string &key) {
    if (key.size() != 4 || (key[0] | 0x20) != 'c' || (key[1] | 0x20) != 'o' ||
        (key[2] | 0x20) != 'm')
        return 0;
    const int n = key[3] - '0';
    return n >= 1 && n <= kSettingsPorts ? n : 0;
}

void ReadFile(const std::string &file, SettingOrigin origin, Settings *settings) {
    std::ifstream in(file);
    if (!in)
        return;                      // a file that is not there sets nothing
    std::map<std::string, int> seen; // key (lower case) -> line
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + ":" + std::to_string(number);
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            settings->errors.push_back(where + ": expected KEY = VALUE");
            continue;
        }
        const std::string key = Trim(text.substr(0, equals));
        const std::string value = Trim(text.substr(equals + 1));
        std::string lower = key;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const int port = PortKey(key);
        if (!port && lower != "trace") {
            settings->errors.push_back(where + ": unknown key '" + key +
                                       "' (COM1 to COM8 or trace)");
            continue;
        }
        if (seen.count(lower)) {
            settings->errors.push_back(where + ": " + key + " given again (first on line " +
                                       std::to_string(seen[lower]) + ")");
            continue;
        }
        seen[lower] = number;
        if (value.empty() || (value[0] != '/' && !(lower == "trace" && value == "-"))) {
            settings->errors.push_back(where + ": " + key + " needs an absolute path, not '" +
                                       value + "'");
            continue;
        }
        Setting &target = port ? settings->ports[port] : settings->trace;
        target = Setting{value, origin, where};
    }
}

} // namespace

#ifdef _WIN32
// Windows: the machine's and the user's application data; COMn is the port of that name.
std::string SystemSettingsFile() {
    const char *named = std::getenv("OVIK3_SYSTEM_CONF");
    const char *data = std::getenv("PROGRAMDATA");
    return named && *named
               ? named
               : std::string(data && *data ? data : "C:\\ProgramData") + "\\ovik3\\ovik3.conf";
}

std::string UserSettingsFile() {
    const char *data = std::getenv("APPDATA");
    return std::string(data && *data ? data : ".") + "\\ovik3\\ovik3.conf";
}

static std::string DefaultPortDevice(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}
#else
std::string SystemSettingsFile() {
    const char *named = std::getenv("OVIK3_SYSTEM_CONF");
    return named && *named ? named : "/etc/ovik3/ovik3.conf";
}

static std::string DefaultPortDevice(int port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string UserSettingsFile() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/ovik3/ovik3.conf";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/ovik3/ovik3.conf";
}
#endif

Settings LoadSettings() {
    Settings settings;
    settings.systemFile = SystemSettingsFile();
    settings.userFile = UserSettingsFile();
    ReadFile(settings.systemFile, kFromSystemFile, &settings);
    ReadFile(settings.userFile, kFromUserFile, &settings);
    for (int port = 1; port <= kSettingsPorts; ++port) {
        const std::string variable = "OVIK3_COM" + std::to_string(port);
        const char *named = std::getenv(variable.c_str());
        if (named && *named)
            settings.ports[port] = Setting{named, kFromVariable, variable};
    }
    return settings;
}

Setting PortDevice(const Settings &settings, int port) {
    if (port >= 1 && port <= kSettingsPorts && !settings.ports[port].value.empty())
        return settings.ports[port];
    if (port > kSettingsPorts) {
        const std::string variable = "OVIK3_COM" + std::to_string(port);
        const char *named = std::getenv(variable.c_str());
        if (named && *named)
            return Setting{named, kFromVariable, variable};
    }
    return Setting{DefaultPortDevice(port), kFromDefault, ""};
}

bool WritePortSetting(int port, const std::string &path, std::string *error) {
    const std::string file = UserSettingsFile();
    std::vector<std::string> lines;
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    const std::string key = "COM" + std::to_string(port);
    const std::string entry = key + " = " + path;
    bool replaced = false;
    for (std::string &line : lines) {
        const std::string text = Trim(line.substr(0, line.find('#')));
        const size_t equals = text.find('=');
        if (equals != std::string::npos && PortKey(Trim(text.substr(0, equals))) == port) {
            const size_t comment = line.find('#');
            line = entry + (comment == std::string::npos ? "" : "  " + line.substr(comment));
            replaced = true;
        }
    }
    if (!replaced)
        lines.push_back(entry);
    // The directories up to the file, as the user's own.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string &line : lines)
            out << line << '\n';
        if (!out.flush()) {
            *error = file + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, file, failed); // replaces the file on every system
    if (failed) {
        *error = file + ": " + failed.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void SetVariable(const std::string &name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

const char *OriginName(SettingOrigin origin) {
    switch (origin) {
    case kFromVariable:
        return "variable";
    case kFromUserFile:
        return "user file";
    case kFromSystemFile:
        return "system file";
    default:
        return "default";
    }
}
