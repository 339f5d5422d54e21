// Hooks for tests of programs built on the user-interface operations, on
// every toolkit. A toolkit's own (its widgets) are in its folder:
// qt/userint_testing_qt.h.
#pragma once

#include <vector>

// Popups go to the sink instead of the screen while one is set (null: the screen).
typedef void (*PopupSink)(const char *title, const char *message);
void SetPopupSink(PopupSink sink);

// Makes LoadPanel find no built-in panel file, as if it were missing.
void HideBuiltInPanelFiles(bool hide);

// Called once from inside the event loop as soon as RunUserInterface starts it.
void SetRunHook(void (*hook)(void));

// Makes switching a timer on or off fail, as an engine that cannot would.
void FailTimerSwitching(bool fail);

// No callback runs and none is waiting: every event so far has been handled.
bool UserInterfaceIdle();

// Every number the program shows in a control from now on, in order, as it
// reaches the screen (null: none kept). Read it once the program is idle.
void RecordShownNumbers(int panel, int control, std::vector<double> *into);
