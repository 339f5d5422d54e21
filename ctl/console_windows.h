// ovik3ctl's output to a Windows console.
#pragma once

namespace ctl {

// From here on, what the program prints to a console goes to it as UTF-16.
void WriteConsolesAsUtf16();

// Whether the console is the program's own, made for it as it started (a
// double click in Explorer), rather than a command prompt's.
bool ConsoleIsOwn();
// Says so on the console and waits for a key, so that what was shown can be read.
void WaitForKey(const char *prompt);

} // namespace ctl
