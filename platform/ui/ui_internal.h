// What the engine and its toolkit backends share: the loaded panels and their
// controls. The rules both toolkits follow when they show them are in
// panel_rules.h.
#pragma once

#include "platform/ui/panel_def.h"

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
template <class T, class... Args> T *KeepForTheProgramsLife(Args &&...args) {
    static std::vector<std::unique_ptr<T>> kept;
    // Braces, not make_unique's parentheses: T is an aggregate, and clang 14
    // takes no parenthesised aggregate initialisation.
    kept.push_back(std::unique_ptr<T>(new T{std::forward<Args>(args)...}));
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
    std::string title; // as the program set it (Windows-1252); window thread only
};

// The engine's panels (the toolkit reaches them through toolkit::EngineCalls).
// Builds the panel's window and starts its timers; the engine keeps it.
Panel *AddPanel(const PanelDef *def);
Panel *FindPanel(int handle);
// Every panel loaded, in the order loaded.
const std::vector<std::unique_ptr<Panel>> &LoadedPanels();
Control *FindControl(int panel, int control);

} // namespace ui
