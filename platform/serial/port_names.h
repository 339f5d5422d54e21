// Port names as the program gives them ("com1") and the devices they stand for.
#pragma once

#include "failure_words.h"
#include "settings.h"

#include <cstddef>
#include <string>

// The system device for a port name: "comN" (any case, N from 1 to 32) names
// the device in the variable OVIK3_COMN if that is set, else the one the
// settings file names (COM1 to COM8), else the system's port N. 0, or
// kComErrBadArgument for a name that is no port name, kComErrSettingsFile
// while a settings file is wrong, kComErrOpenFailed for a device name too
// long for the path (failure says which device, and why).
int ComDevicePath(const char *deviceName, char *path, size_t size, ComOpenFailure *failure);

// The same, as the setting it comes from (the device, and where it was named).
int ComDeviceSetting(const char *deviceName, Setting *setting, ComOpenFailure *failure);
