// What this process and this machine are: names, the pid, the time. One file
// per system (posix/process_posix.cpp, windows/process_windows.cpp).
#pragma once

#include <ctime>
#include <string>

// This program's name, without folder or ending.
std::string ProgramName();
int ProcessId();
// The machine's name and the user's login name, as UTF-8.
std::string StationName();
std::string UserName();

// The time in local time and in UTC.
void LocalAndUtcTime(std::time_t seconds, std::tm *local, std::tm *utc);
// Now, in local time in ISO 8601 with its offset from UTC, to the
// millisecond: 2026-12-15T21:09:54.123+01:00.
std::string LocalTimeIso8601();
