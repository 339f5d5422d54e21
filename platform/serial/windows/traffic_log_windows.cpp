#include "traffic_log_system.h"

#include "failure_words.h"
#include "native_strings.h"

#include <cerrno>
#include <filesystem>
#include <process.h>
#include <windows.h>

void LocalAndUtcTime(std::time_t seconds, std::tm *local, std::tm *utc) {
    localtime_s(local, &seconds);
    gmtime_s(utc, &seconds);
}

std::string ProgramName() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

int ProcessId() {
    return _getpid();
}

FILE *OpenLogFile(const std::string &utf8, int *error) {
    const std::filesystem::path path = PathFromUtf8(utf8);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = kNotARegularFile;
        return nullptr;
    }
    FILE *file = _wfopen(path.c_str(), L"a");
    if (!file)
        *error = errno;
    return file;
}

// A shared folder's rights are inherited by the files made in it.
std::string LogAccessHint(const std::string &, int, bool) {
    return "";
}

// Windows has no signal for a rotation: a rotating tool copies and truncates.
void WatchForRotation() {}

bool RotationAsked() {
    return false;
}
