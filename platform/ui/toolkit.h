// The seam between the engine and a user-interface toolkit, both ways. The
// toolkit gives the engine a window thread with an event loop, windows built
// from panel definitions, one-shot alarms and a message box; the engine gives
// the toolkit the calls up into it (EngineCalls). One backend per folder: qt/
// on Linux, win32/ on Windows. Unless said otherwise, a function runs on the
// window's thread.
#pragma once

#include "platform/ui/ui_internal.h"

#include <functional>
#include <string>

namespace ui::toolkit {

// What the toolkit may ask of the engine, each on the window's thread.
struct EngineCalls {
    // The operator committed a control: its callback is to run, with what the
    // panel shows now. The engine queues it behind the callbacks before it.
    void (*commitShown)(int panel, int control);
    // A close was asked of a panel (its title bar, Alt+F4); the panel's
    // callback decides what it means.
    void (*closeAsked)(int panel);
    // The panels loaded, in the order loaded; one panel; one control.
    const std::vector<std::unique_ptr<Panel>> &(*loadedPanels)();
    Panel *(*findPanel)(int handle);
    Control *(*findControl)(int panel, int control);
};

// 1 when a window can be shown, 0 when there is no display. The toolkit keeps
// the engine's calls (Engine()).
int Start(char **argv, const EngineCalls &engine);
const EngineCalls &Engine();
bool Started();
// Any thread: whether it is the window's thread.
bool IsWindowThread();
// Any thread: runs the function on the window's thread later, in the order
// posted; false when the window system would not take it (it will not run).
bool Post(std::function<void()> function);

// The panel's window with all its controls, not shown yet.
void BuildPanel(Panel &panel);
void SetTitle(Panel &panel, const char *cp1252);
void ShowPanel(Panel &panel);
// The wait cursor over every panel.
void ShowBusy(bool busy);

// A control's value; SetNumber is only given what the control takes. A
// numeric field the operator is typing in keeps the typing: the value waits
// beside it and shows when the typing ends without a commit (Escape, or the
// field left with nothing taken); a commit sends what was typed and drops it.
void SetNumber(Control &control, double value);
int GetNumber(const Control &control, double *value);
void SetText(Control &control, const std::string &cp1252);
std::string GetText(const Control &control); // Windows-1252
void SetDimmed(Control &control, bool dimmed);
bool Dimmed(const Control &control);
void SetOnColor(Control &control, unsigned rgb);
// Shown when the pointer rests on the control; "" removes it. Windows-1252.
void SetToolTip(Control &control, const std::string &cp1252);
unsigned OnColor(const Control &control);

// One-shot alarms that call back on the window's thread.
Alarm *NewAlarm(std::function<void()> due);
void AlarmStart(Alarm *alarm, int ms);
void AlarmStop(Alarm *alarm);
bool AlarmActive(const Alarm *alarm);
// Whether alarms can run at all (an event loop is there to run them).
bool AlarmsAvailable();

// Runs the event loop until ExitLoop; calls started() from inside it first.
int RunLoop(const std::function<void()> &started);
void ExitLoop(int code);

// Modal; returns when dismissed. Texts in Windows-1252.
void ShowMessage(const char *title, const char *message);

} // namespace ui::toolkit
