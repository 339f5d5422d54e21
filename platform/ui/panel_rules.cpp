/*
 * Turns control definitions into what a panel shows: label and number texts, the item a value
 * selects, the Tab order and the boxes for labels and refusal marks. The functions keep no state
 * between calls and can be called in any order. Number formatting and the range check both go
 * through RoundedAsWritten, so a value is judged by the digits the operator sees. The box
 * functions take the measured text size from the caller and answer in the same coordinates as the
 * definition.
 */
#include "platform/ui/panel_rules.h"

#include "platform/text/cp1252.h"
#include "platform/text/formatio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ui {

// Returns -1 when there are no items. On a tie the earlier item wins: with items 0 and 10, the
// value 5 gives index 0.
int ItemIndex(const CtrlDef &def, double value) {
    int best = -1;
    for (int i = 0; i < def.itemCount; ++i)
        if (best < 0 ||
            std::fabs(def.items[i].value - value) < std::fabs(def.items[best].value - value))
            best = i;
    return best;
}

// For a button "__Start & Go" becomes "&Start && Go"; elsewhere the marker is dropped. A single
// underscore passes through unchanged.
std::string LabelText(const char *cp1252, bool button) {
    const std::string text = Cp1252ToUtf8(cp1252);
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            shown += "&&";
        } else if (text.compare(i, 2, "__") == 0) {
            if (button)
                shown += '&';
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// The digits are made without a sign, so padding counts digits alone: -7.5 with precision 1 and
// padding 3 gives "-007.5". With precision 1, -0.04 gives "0.0".
std::string NumberText(double value, int precision, int padding) {
    char digits[400];
    // Rounded as the frame's value text is, so the field shows what is sent.
    std::snprintf(digits, sizeof digits, "%.*f", precision,
                  std::fabs(RoundedAsWritten(value, precision)));
    std::string text = digits;
    const size_t point = text.find('.');
    const int before = static_cast<int>(point == std::string::npos ? text.size() : point);
    if (before < padding)
        text.insert(0, static_cast<size_t>(padding - before), '0');
    // No "-0.0": a value that shows as zero has no sign.
    const bool negative = value < 0 && text.find_first_not_of("0.") != std::string::npos;
    return negative ? "-" + text : text;
}

bool OutsideRange(double value, double min, double max, int precision) {
    // With precision 1 and a maximum of 999.9, 999.94 shows as 999.9 and passes, while 999.96
    // shows as 1000.0 and is outside.
    const double shown = RoundedAsWritten(value, precision);
    return shown < min || shown > max;
}

std::string RangeWords(const CtrlDef &def) {
    const auto german = [&def](double v) {
        std::string text = NumberText(v, def.precision, 0);
        for (char &c : text)
            if (c == '.')
                c = ',';
        return text;
    };
    return "Erlaubt sind " + german(def.min) + " bis " + german(def.max) + ". Nichts gesendet.";
}

// The pointers refer to the panel's own controls, not to copies.
std::vector<Control *> ReadingOrder(Panel &panel) {
    std::vector<Control *> order;
    for (auto &entry : panel.controls)
        order.push_back(&entry.second);
    std::stable_sort(order.begin(), order.end(),
                     [](const Control *a, const Control *b) { return a->def->top < b->def->top; });
    // Rows: each starts with the highest control not yet placed.
    for (size_t start = 0; start < order.size();) {
        const CtrlDef &first = *order[start]->def;
        size_t end = start + 1;
        while (end < order.size()) {
            const CtrlDef &d = *order[end]->def;
            // Tops ascend here, so testing the lower edge is enough. With a first control at top
            // 100 and height 20, a control at 105 of height 24 has its middle at 117 and joins;
            // one at 110 has 122 and starts the next row.
            const int middle = d.top + d.height / 2;
            if (middle > first.top + first.height)
                break;
            ++end;
        }
        std::stable_sort(
            order.begin() + static_cast<std::ptrdiff_t>(start),
            order.begin() + static_cast<std::ptrdiff_t>(end),
            [](const Control *a, const Control *b) { return a->def->left < b->def->left; });
        start = end;
    }
    return order;
}

bool TakesFocus(const CtrlDef &def) {
    switch (def.kind) {
    case CTRL_NUMERIC:
    case CTRL_SLIDE:
    case CTRL_COMMAND_BUTTON:
    case CTRL_TOGGLE_BUTTON:
    case CTRL_RING:
    case CTRL_TEXT_INPUT:
        return true;
    default:
        return false;
    }
}

Box LabelBox(const CtrlDef &def, int width, int height) {
    const int gap = 4;
    const int centerX = def.left + (def.width - 1) / 2, centerY = def.top + (def.height - 1) / 2;
    switch (def.labelSide) {
    case LABEL_LEFT:
        return {def.left - gap - width, centerY - height / 2, width, height};
    case LABEL_RIGHT:
        return {def.left + def.width + gap, centerY - height / 2, width, height};
    case LABEL_BELOW:
    case LABEL_ABOVE: {
        // At least as wide as the control, so a short text can be centred under or over it.
        const int w = width > def.width ? width : def.width;
        const int top = def.labelSide == LABEL_BELOW ? def.top + def.height + gap / 2
                                                     : def.top - gap / 2 - height;
        return {centerX - w / 2, top, w, height};
    }
    default:
        return {def.left, def.top, 0, 0};
    }
}

const char kRefusalWords[] = "Nichts gesendet";

Box RefusalBox(const CtrlDef &def, int labelHeight, int width, int height) {
    const int centerX = def.left + (def.width - 1) / 2;
    const int gap = 2; // as the label's below its control
    // Only a label below pushes the mark down: a field at top 50, height 24, with a 16 high label
    // puts it at 92, otherwise at 76.
    const int below = def.labelSide == LABEL_BELOW && def.label ? labelHeight : 0;
    return {centerX - width / 2, def.top + def.height + gap + below, width, height};
}

} // namespace ui
