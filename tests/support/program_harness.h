// Runs the real program in this process with an operator script inside its
// event loop; popups are recorded instead of shown.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Runs main with the body as the operator; the panel is closed after the body.
// Returns main's exit code.
int RunProgram(const std::function<void()> &body);

// Lets the event loop run (ticks, painting) for the given time.
void Wait(int milliseconds);
// Waits until the condition holds or the time is up; true if it held.
bool WaitFor(const std::function<bool()> &condition, int milliseconds);

// Holds the window's thread busy without letting it run events, as a long
// repaint or a loaded machine does: what callbacks ask of it waits.
void HoldWindowThread(int milliseconds);

std::vector<std::pair<std::string, std::string>> &Popups();

// The body has closed the panel itself: the harness does not close it again.
void ClosedByBody();

} // namespace harness
