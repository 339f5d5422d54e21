// Port names as the program gives them ("com1") and the devices they stand for.
#pragma once

#include "platform/serial/failure_words.h"
#include "platform/settings/settings.h"

// The device a port name stands for: "comN" (any case, N from 1 to 32) names
// the device in the variable OVIK3_COMN if that is set, else the one the
// settings name (COM1 to COM8), else the system's port N. 0, or
// kComErrBadArgument for a name that is no port name, kComErrSettingsFile
// while a settings file is wrong (failure says where and what).
int ComResolve(const char *deviceName, const Settings &settings, Setting *setting,
               ComOpenFailure *failure);
