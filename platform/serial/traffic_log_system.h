// What the traffic log needs of the system beyond its files: one file per
// system (posix/traffic_log_posix.cpp, windows/traffic_log_windows.cpp).
#pragma once

// Asks to be told when the log has been rotated; RotationAsked is then true
// once after each rotation. Where the system has no such signal, never.
void WatchForRotation();
bool RotationAsked();
