// The rules both toolkits follow when they show a panel: where a label stands,
// how a number is shown and read, which item a value picks, the reading
// order. Pure functions of the panel definition, with no toolkit behind them.
#pragma once

#include "platform/ui/panel_def.h"
#include "platform/ui/ui_internal.h"

#include <string>
#include <vector>

namespace ui {

// The item of a ring or slide nearest to a value.
int ItemIndex(const CtrlDef &def, double value);
// UTF-8 text of a label: "__S" marks S as a button's shortcut ("&S"), and
// shows as a plain S elsewhere; a literal "&" is doubled.
std::string LabelText(const char *cp1252, bool button);
// A numeric field's text: fixed digits after the point, zeros before it up to
// the padding ("007.5").
std::string NumberText(double value, int precision, int padding);
// A number typed beyond a field's range is refused, as text that is no number
// is, and the operator is told: nothing is sent changed unseen. Whether the
// value (rounded as the field shows it) lies outside, and the words then
// (UTF-8): "Erlaubt sind 0,0 bis 999,9. Nichts gesendet."
bool OutsideRange(double value, double min, double max, int precision);
std::string RangeWords(const CtrlDef &def);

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
// A field's refusal mark ("Nichts gesendet", RefusalWords): under the field
// and its label below it, centred on the field; it stays until the field's
// next commit, so that a refusal made by Tab or a click is seen too.
Box RefusalBox(const CtrlDef &def, int labelHeight, int width, int height);
extern const char kRefusalWords[]; // UTF-8

} // namespace ui
