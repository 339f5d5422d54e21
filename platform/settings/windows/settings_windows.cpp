#include "native_strings.h"
#include "settings.h"
#include "settings_system.h"

#include "failure_words.h"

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
    if (v.size() < 4 || v.size() > 6 || (v[0] | 0x20) != 'c' || (v[1] | 0x20) != 'o' ||
        (v[2] | 0x20) != 'm' || v[3] == '0')
        return false;
    for (size_t i = 3; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9')
            return false;
    return std::atoi(v.c_str() + 3) <= 256;
}

bool DrivePath(const std::string &v) {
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
        return {};
    }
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
    const std::string data = EnvironmentValue("APPDATA");
    return (data.empty() ? "." : data) + "\\ovik3\\ovik3.conf";
}

void SetVariable(const std::string &name, const std::string &value) {
    _putenv_s(name.c_str(), value.c_str());
}

// A lock file held open by one writer alone (no sharing), which the system
// deletes as its handle closes: also when the writer is killed, so nothing
// is left behind to stop the next one.
FileLock::FileLock(const fs::path &target) : path_(target.wstring() + L".lock") {
    DWORD error = 0;
    for (int tries = 0; tries < 200; ++tries) {
        HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            held_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        // Held by another writer, or its file about to go.
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            break;
        Sleep(50);
    }
    failure_ =
        Utf8FromPath(path_) + ": " +
        (error == ERROR_SHARING_VIOLATION ? std::string("another ovik3ctl writes the file")
                                          : "cannot be made (error " + std::to_string(error) + ")");
}

FileLock::~FileLock() {
    if (held_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(held_));
}

bool Replace(const fs::path &target, const std::string &text, std::string *error) {
    static int count = 0;
    const fs::path temporary =
        target.wstring() + L".new-" + std::to_wstring(_getpid()) + L"-" + std::to_wstring(++count);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            *error = Utf8FromPath(temporary) + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code failed;
    fs::rename(temporary, target, failed);
    if (failed) {
        *error = Utf8FromPath(target) + ": " + failed.message();
        fs::remove(temporary, failed);
        return false;
    }
    return true;
}

FileRead ReadRegularFile(const fs::path &file, size_t limit, std::string *bytes, std::string *why,
                         std::string *whyGerman) {
    const auto said = [why, whyGerman](const std::string &english, const std::string &german) {
        *why = english;
        if (whyGerman)
            *whyGerman = german;
        return FileRead::kFailed;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (!ec || ec == std::errc::no_such_file_or_directory)
            return FileRead::kAbsent;
        return said(ec.message(), "nicht lesbar (" + ec.message() + ")");
    }
    if (fs::is_directory(status))
        return said("is a directory", "ist ein Ordner");
    if (!fs::is_regular_file(status))
        return said("not a regular file", "keine gew\u00f6hnliche Datei");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int error = errno;
        return said(std::strerror(error), FileFailureWords(error, true));
    }
    bytes->clear();
    char buffer[65536];
    while (bytes->size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0)
        bytes->append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return said("read failed", "Lesefehler");
    if (bytes->size() > limit)
        return said("larger than " + std::to_string(limit >> 10) + " KiB: no settings file",
                    "gr\u00f6\u00dfer als " + std::to_string(limit >> 10) +
                        " KiB: keine Einstellungsdatei");
    return FileRead::kRead;
}
