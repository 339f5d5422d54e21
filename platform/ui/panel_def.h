// A panel file built into the program: the panel and each of its controls as
// data, found by LoadPanel under the file's name.
#pragma once

#include "platform/ui/userint.h"

enum CtrlKind {
    CTRL_LED,
    CTRL_NUMERIC, // double input with a range and a precision
    CTRL_SLIDE,   // double input with labelled positions (items)
    CTRL_COMMAND_BUTTON,
    CTRL_TOGGLE_BUTTON,     // int 0 or 1; its text shows its state
    CTRL_RING,              // int input choosing one of its items
    CTRL_STRING,            // text indicator
    CTRL_NUMERIC_INDICATOR, // int indicator
    CTRL_TEXT_MESSAGE,
    CTRL_TIMER, // no widget; ticks while enabled
    CTRL_PICTURE,
    CTRL_DECORATION, // a horizontal bar
    CTRL_TEXT_INPUT, // a line of text the operator types (or a scanner does); Enter commits it
};

enum LabelSide { LABEL_NONE, LABEL_LEFT, LABEL_RIGHT, LABEL_BELOW, LABEL_ABOVE };

struct CtrlItem {
    const char *label;
    double value;
};

struct CtrlDef {
    int id;
    CtrlKind kind;
    const char *label = nullptr; // "__" marks the next letter as a button's shortcut
    LabelSide labelSide = LABEL_NONE;
    CtrlCallbackPtr callback = nullptr;
    int left = 0, top = 0, width = 0, height = 0;
    // CTRL_NUMERIC: range, step, digits after the point and zero-padding before it.
    double min = 0.0, max = 0.0, step = 1.0;
    int precision = 0;
    int padding = 0;
    double initial = 0.0;            // numeric, slide (an item's value), ring, LED, toggle
    const CtrlItem *items = nullptr; // ring and slide, top or first item first
    int itemCount = 0;
    const char *offText = nullptr; // toggle
    const char *onText = nullptr;
    const char *text = nullptr;         // text message, string, text input
    int maxLength = 0;                  // text input: what the widget takes at most, in characters
    unsigned onColor = 0xFF0000;        // LED
    double interval = 1.0;              // timer, in seconds
    bool enabled = false;               // timer
    const char *const *image = nullptr; // picture, in XPM
    // An opt-in control: built only where this says so when the panel loads
    // (the settings ask for it); null: always.
    bool (*present)() = nullptr;
    // A ring whose items the program has only when the panel loads (read
    // from a folder): they replace items and itemCount; null: those.
    int (*itemsAtLoad)(const CtrlItem **items) = nullptr;
};

struct PanelDef {
    const char *fileName;
    int resourceId;
    const char *title;
    int width, height;
    unsigned background; // 0xRRGGBB
    PanelCallbackPtr callback;
    const CtrlDef *controls;
    int controlCount;
};

// Every panel file the program carries; defined by the program.
extern const PanelDef *const kBuiltInPanels[];
extern const int kBuiltInPanelCount;
