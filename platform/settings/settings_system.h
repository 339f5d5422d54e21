// What the settings files need of the system: one file per system
// (posix/settings_posix.cpp, windows/settings_windows.cpp). Where the files
// are, SystemSettingsFile and UserSettingsFile, and SetVariable are in
// settings.h.
#pragma once

#include <cstddef>
#include <string>

#include "platform/settings/settings.h"

// A settings file is small: a larger one, or a longer line, is a mistake (a
// log named as the settings, say), and is refused rather than read.
constexpr size_t kSettingsFileLimit = 1 << 20;
constexpr size_t kSettingsLineLimit = 4096;

// Why the value cannot stand for the key on this system, or "". A port's
// value may be rewritten into the form the system opens (Windows: COM12 is
// \\.\COM12).
SettingsFault SystemValueProblem(bool port, const std::string &key, std::string *value);
// The device a port stands for when nothing names one.
std::string DefaultPortDevice(int port);
// The line end of a settings file written anew.
const char *NewFileLineEnd();
