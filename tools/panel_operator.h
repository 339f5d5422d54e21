// Operates the panel's controls as an operator would, through their widgets:
// for the end-to-end tests and the scripted demo.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace panel_operator {

// Each of these waits until the program has carried out what it set off
// (Settle); with settle false it returns at once, as an operator moves on
// while the program is busy.

// A click on a button or the toggle.
void Click(int control, bool settle = true);
// Enters a value in a numeric control and commits it.
void Enter(int control, double value, bool settle = true);
// Types a text into a text field and presses Enter, as a barcode scanner does.
void EnterText(int control, const std::string &utf8, bool settle = true);
// Whether the control is a text field.
bool TakesText(int control);
// Picks the item with this value in a ring or on the slide, as a commit.
void Pick(int control, double value, bool settle = true);
// Picks the ring's item with this label (UTF-8), as a commit; false where
// there is none.
bool PickItem(int control, const std::string &label, bool settle = true);

// Lets the event loop run until no callback runs and none waits (at most a minute).
bool Settle();

int LedOn(int control);
int Dimmed(int control);
unsigned OnColor(int control);
std::string Text(int control); // UTF-8, as on the screen
double Number(int control);

// The operator's controls by their constant's name ("SCANN"), and the other
// way; 0 for a name that is none of them.
struct NamedControl {
    const char *name;
    int control;
};
const std::vector<NamedControl> &NamedControls();
int ControlNamed(const std::string &name);

// The panel's window as it looks now.
QImage Picture();
void ClosePanel();

} // namespace panel_operator
