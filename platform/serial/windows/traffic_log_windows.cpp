#include "platform/serial/traffic_log_system.h"

#include <cerrno>
#include <filesystem>
#include <process.h>
#include <windows.h>

// Windows has no signal for a rotation: a rotating tool copies and truncates.
void WatchForRotation() {}

bool RotationAsked() {
    return false;
}
