// What the traffic log needs of the system: one file per system
// (posix/traffic_log_posix.cpp, windows/traffic_log_windows.cpp).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The time in local time and in UTC.
void LocalAndUtcTime(std::time_t seconds, std::tm *local, std::tm *utc);
// This program's name, without folder or ending.
std::string ProgramName();
int ProcessId();
// The file opened for appending, or null with the reason (an errno value, or
// kNotARegularFile). Only a regular file is a log: a FIFO or a device is
// refused without waiting for a reader. A log shared by the operators of a
// stand is made in a folder their group may write to: a file made there is
// the group's to write too, whatever the umask.
FILE *OpenLogFile(const std::string &path, int *error);
// Where the file is there but may not be written (the error says so): whose
// it is and what an administrator does about it, as words to follow the
// reason, or "" where there is nothing to add.
std::string LogAccessHint(const std::string &path, int error, bool german);
// Asks to be told when the log has been rotated; RotationAsked is then true
// once after each rotation. Where the system has no such signal, never.
void WatchForRotation();
bool RotationAsked();
