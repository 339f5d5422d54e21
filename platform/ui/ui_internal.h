// What the engine and its toolkit backends share: the loaded panels and their
// controls, and the rules both toolkits follow when they show them.
#pragma once

#include "panel_def.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {

namespace toolkit {
struct Alarm;
} // namespace toolkit

// The widgets behind a panel or control; each toolkit defines its own.
struct NativePanel;
struct NativeControl;

// Keeps what a toolkit makes for a panel as long as the program runs: panels
// are never unloaded.
template <class T, class... Args> T *Keep(Args &&...args) {
    static std::vector<std::unique_ptr<T>> kept;
    kept.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return kept.back().get();
}

struct Control {
    const CtrlDef *def = nullptr;
    NativeControl *native = nullptr; // null for a timer
    toolkit::Alarm *alarm = nullptr; // a timer's; it runs only between ticks
    bool enabled = false;            // a timer's state
    // An operator input's value as the program last knew it: what a callback
    // set, or what a commit carried when its callback ran. Window thread only.
    double programValue = 0.0;
};

struct Panel {
    int handle = 0;
    const PanelDef *def = nullptr;
    NativePanel *native = nullptr;
    std::map<int, Control> controls;
};

// Builds the panel's window and starts its timers; the engine keeps it.
Panel *AddPanel(const PanelDef *def);
Panel *FindPanel(int handle);
// Every panel loaded, in the order loaded.
const std::vector<std::unique_ptr<Panel>> &LoadedPanels();
Control *FindControl(int panel, int control);

// From the toolkit, on the window's thread: a commit (carrying the value the
// control shows, if it holds one), and a close asked of a panel, go into the
// queue of events whose callbacks run one at a time, in order.
void CommitShown(int panel, int control);
void CloseAsked(int panel);

// The item of a ring or slide nearest to a value.
int ItemIndex(const CtrlDef &def, double value);
// UTF-8 text of a label: "__S" marks S as a button's shortcut ("&S"), and
// shows as a plain S elsewhere; a literal "&" is doubled.
std::string LabelText(const char *cp1252, bool button);
// A numeric field's text: fixed digits after the point, zeros before it up to
// the padding ("007.5").
std::string NumberText(double value, int precision, int padding);
// What an operator typed into a numeric field: digits with at most one decimal
// separator, a comma or a point ("12,5" and "12.5" alike), a sign, blanks
// around. No separator groups digits. False for anything else.
bool ReadNumber(const std::string &typed, double *value);

// The panel's controls in reading order: row by row from the top, each row
// from the left. A control whose middle lies within the height of the first
// control of a row stands in that row. Tab follows this order.
std::vector<Control *> ReadingOrder(Panel &panel);
// Whether the operator can reach a control with Tab.
bool TakesFocus(const CtrlDef &def);

struct Box {
    int left, top, width, height;
};
// Where a label of the given size stands beside its control.
Box LabelBox(const CtrlDef &def, int width, int height);

} // namespace ui
