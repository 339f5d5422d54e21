/*
 * Asks Win32 and the C runtime for the names, the pid and the time; wide names are turned into
 * UTF-8.
 */
#include "platform/system/process.h"

#include "platform/text/native_strings.h"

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
    // Without a separator find_last_of gives npos, and npos + 1 is 0, which keeps the whole name.
    name = name.substr(name.find_last_of("\\/") + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

int ProcessId() {
    return _getpid();
}

std::string StationName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8FromWideText(std::wstring(name, size)) : "";
}

std::string UserName() {
    wchar_t name[257];
    DWORD size = 257;
    // GetUserNameW counts the terminator in size, unlike GetComputerNameW, so one is taken off.
    return GetUserNameW(name, &size) && size > 0 ? Utf8FromWideText(std::wstring(name, size - 1))
                                                 : EnvironmentValue("USERNAME");
}
