// The user-interface operations: panels, controls, the event loop and the
// dispatch of events to callbacks, the same on every toolkit. What is shown
// and how comes from the toolkit backend (toolkit.h).
#include "platform/system/deadline.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/ui_events.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ui {
namespace {

std::vector<std::unique_ptr<Panel>> g_panels;
bool g_failTimerSwitching = false;
bool g_inLoop = false;   // RunUserInterface's loop runs
bool g_finished = false; // the callback thread has stopped
toolkit::Alarm *g_busyCursor = nullptr;
constexpr int kBusyCursorDelayMs = 300;
void (*g_runHook)(void) = nullptr;
void (*g_endedHook)(void) = nullptr;
std::string g_closingWords;    // the program's, added to a title while a close waits
Control *g_recorded = nullptr; // its numbers go to g_record (window thread)
std::vector<double> *g_record = nullptr;

// The controls an operator sets, whose values a commit carries.
bool OperatorInput(const CtrlDef &def) {
    return def.kind == CTRL_NUMERIC || def.kind == CTRL_SLIDE || def.kind == CTRL_RING ||
           def.kind == CTRL_TOGGLE_BUTTON;
}

// An operator's text, which a commit carries too.
bool TextInput(const CtrlDef &def) {
    return def.kind == CTRL_TEXT_INPUT;
}

// On the window's thread, when a commit's turn comes: 1 when its callback is
// to run. The value it carries becomes the one the program knows for the
// control. A control dimmed since does not react, and shows again what the
// program last gave it (the operator's value was never taken), unless a newer
// commit of the operator's waits.
int Takes(const Event &commit, Control &c) {
    if (!c.native)
        return 0;
    const auto carried =
        std::find_if(commit.shown.begin(), commit.shown.end(),
                     [&commit](const Shown &s) { return s.control == commit.control; });
    if (toolkit::Dimmed(c)) {
        if (carried != commit.shown.end() && !RunnerCommitWaiting(commit.panel, commit.control))
            toolkit::SetNumber(c, c.programValue);
        return 0;
    }
    if (carried != commit.shown.end())
        c.programValue = carried->value;
    return 1;
}

// Runs on the callback thread: one event, one callback.
void Run(const Event &event) {
    Panel *p = FindPanel(event.panel);
    if (!p)
        return;
    if (event.control == 0) {
        if (p->def->callback)
            p->def->callback(event.panel, event.event, nullptr, 0, 0);
        // A close that did not end the program: the title as it was.
        if (event.event == EVENT_CLOSE && !RunnerQuitting())
            OnWindowThreadLater([p] { toolkit::SetTitle(*p, p->title.c_str()); });
        return;
    }
    Control *c = FindControl(event.panel, event.control);
    if (!c || !c->def->callback)
        return;
    // A tick queued before its timer was switched off comes to nothing, and
    // so does a commit whose control an earlier callback has dimmed since:
    // a dimmed control does not react.
    if (event.event == EVENT_TIMER_TICK && OnWindowThread([c] { return c->enabled ? 1 : 0; }) != 1)
        return;
    if (event.event == EVENT_COMMIT &&
        OnWindowThread([&event, c] { return Takes(event, *c); }) != 1)
        return;
    c->def->callback(event.panel, event.control, event.event, nullptr, 0, 0);
    // A toggle's words say what its callback made of the click ("trennen"
    // once a connect is done, not while it runs): shown now, as it stands.
    if (event.event == EVENT_COMMIT && c->def->kind == CTRL_TOGGLE_BUTTON)
        OnWindowThreadLater([c] {
            double on = 0;
            if (c->native && toolkit::GetNumber(*c, &on) == 0)
                toolkit::SetNumber(*c, on);
        });
}

// Ticks are an interval apart from the end of the last one, so that a slow
// tick (a silent device) still leaves the operator time between ticks.
void TickDone(const Event &tick, double end) {
    Control *c = FindControl(tick.panel, tick.control);
    if (!c || !c->alarm || !c->enabled || toolkit::AlarmActive(c->alarm))
        return;
    const double left = c->def->interval - (MonotonicSeconds() - end);
    toolkit::AlarmStart(c->alarm, left > 0.0 ? static_cast<int>(left * 1000.0 + 0.5) : 0);
}

int IntervalMs(const CtrlDef &def) {
    return static_cast<int>(def.interval * 1000.0 + 0.5);
}

void Finished(int code) {
    g_finished = true;
    if (g_inLoop)
        toolkit::ExitLoop(code);
}

void NothingMoreToRun() {}

// A library ends the process from inside the event loop: Qt does when its
// display goes away. The callback thread is stopped first (a thread still
// running at the end would abort the process), given a moment to finish its
// operation; then the program's hook runs (it closes its lines), and
// the process ends with a code of its own.
constexpr int kEndedUnderTheLoop = 1;
constexpr double kCallbackGrace = 2.0;

void EndedUnderTheLoop() {
    if (!g_inLoop)
        return;
    g_inLoop = false;
    SetWindowGone();
    RunnerQuit(kEndedUnderTheLoop);
    RunnerJoinWithin(kCallbackGrace);
    if (g_endedHook)
        g_endedHook();
    std::fflush(nullptr);
    std::_Exit(kEndedUnderTheLoop);
}

// Why a control of this definition does not take the number, or 0 when it does.
int NumberRefused(const CtrlDef &def, double value) {
    switch (def.kind) {
    case CTRL_LED:
    case CTRL_NUMERIC:
    case CTRL_SLIDE:
    case CTRL_TOGGLE_BUTTON:
        return 0;
    case CTRL_RING:
        for (int i = 0; i < def.itemCount; ++i)
            if (def.items[i].value == value)
                return 0;
        return UIE_BAD_VALUE;
    case CTRL_NUMERIC_INDICATOR:
        return std::fabs(value) < 1e15 ? 0 : UIE_BAD_VALUE;
    default:
        return UIE_BAD_VALUE;
    }
}

bool HoldsText(const CtrlDef &def) {
    return def.kind == CTRL_STRING || def.kind == CTRL_TEXT_MESSAGE || TextInput(def);
}

int SwitchTimer(int panel, int control, Control &c, bool on) {
    // A timer needs a running event loop; without one, say so.
    if (g_failTimerSwitching || (on && !toolkit::AlarmsAvailable()))
        return UIE_NOT_INITIALIZED;
    c.enabled = on;
    if (!on)
        toolkit::AlarmStop(c.alarm);
    else if (!toolkit::AlarmActive(c.alarm) && !RunnerTickOutstanding(panel, control))
        toolkit::AlarmStart(c.alarm, IntervalMs(*c.def)); // else when the outstanding tick is done
    return 0;
}

} // namespace

const std::vector<std::unique_ptr<Panel>> &LoadedPanels() {
    return g_panels;
}

Panel *FindPanel(int handle) {
    for (auto &p : g_panels)
        if (p->handle == handle)
            return p.get();
    return nullptr;
}

Control *FindControl(int panel, int control) {
    Panel *p = FindPanel(panel);
    if (!p)
        return nullptr;
    auto it = p->controls.find(control);
    return it == p->controls.end() ? nullptr : &it->second;
}

Panel *AddPanel(const PanelDef *def) {
    // The callback thread walks the list without a lock: it changes only
    // while no loop runs.
    if (RunnerActive())
        return nullptr;
    auto panel = std::make_unique<Panel>();
    panel->handle = static_cast<int>(g_panels.size()) + 1;
    panel->def = def;
    panel->title = def->title ? def->title : "";
    for (int i = 0; i < def->controlCount; ++i) {
        Control &control = panel->controls[def->controls[i].id];
        control.def = &def->controls[i];
        control.programValue = control.def->initial;
    }
    toolkit::BuildPanel(*panel);
    const int handle = panel->handle;
    for (auto &[id, control] : panel->controls) {
        if (control.def->kind != CTRL_TIMER)
            continue;
        // One shot per tick: the next is armed when a tick's callback has
        // returned, an interval after its end.
        const int controlId = id;
        control.alarm =
            toolkit::NewAlarm([handle, controlId] { RunnerPostTick(handle, controlId); });
        control.enabled = control.def->enabled;
        if (control.enabled)
            toolkit::AlarmStart(control.alarm, IntervalMs(*control.def));
    }
    g_panels.push_back(std::move(panel));
    return g_panels.back().get();
}

namespace {

void CommitShown(int panel, int control) {
    Panel *p = FindPanel(panel);
    Control *c = FindControl(panel, control);
    if (!p || !c || !c->def->callback)
        return;
    Event event;
    event.panel = panel;
    event.control = control;
    event.event = EVENT_COMMIT;
    event.replaceable = OperatorInput(*c->def) && c->def->kind != CTRL_TOGGLE_BUTTON;
    for (auto &[id, input] : p->controls) {
        Shown shown;
        shown.control = id;
        if (input.native && OperatorInput(*input.def) &&
            toolkit::GetNumber(input, &shown.value) == 0)
            event.shown.push_back(shown);
        if (input.native && TextInput(*input.def)) {
            shown.isText = true;
            shown.text = toolkit::GetText(input);
            event.shown.push_back(shown);
        }
    }
    RunnerPost(event);
}

void CloseAsked(int panel) {
    // The panel stays; its callback decides what a close means, once the
    // callback running now has returned.
    Panel *p = FindPanel(panel);
    if (p && !RunnerIdle() && !g_closingWords.empty())
        toolkit::SetTitle(*p, (p->title + g_closingWords).c_str());
    Event close;
    close.panel = panel;
    close.event = EVENT_CLOSE;
    RunnerPost(close);
}

const toolkit::EngineCalls kEngineCalls = {CommitShown, CloseAsked, LoadedPanels, FindPanel,
                                           FindControl};

} // namespace

} // namespace ui

using namespace ui;

int InitRunTimeEngine(void *, char **argv, int) {
    if (toolkit::Started())
        return 1;
    static bool watching = false;
    if (!watching)
        watching = std::atexit(EndedUnderTheLoop) == 0;
    return toolkit::Start(argv, kEngineCalls);
}

int SetPanelAttribute(int panel, int attribute, const char *value) {
    return OnWindowThread([=]() -> int {
        Panel *p = FindPanel(panel);
        if (!p)
            return UIE_BAD_PANEL;
        if (attribute != ATTR_TITLE || !value)
            return UIE_BAD_ATTRIBUTE;
        p->title = value;
        toolkit::SetTitle(*p, value);
        return 0;
    });
}

int DisplayPanel(int panel) {
    return OnWindowThread([=]() -> int {
        Panel *p = FindPanel(panel);
        if (!p)
            return UIE_BAD_PANEL;
        toolkit::ShowPanel(*p);
        return 0;
    });
}

int RunUserInterface(void) {
    if (!toolkit::Started())
        return UIE_NOT_INITIALIZED;
    if (!g_busyCursor)
        g_busyCursor = toolkit::NewAlarm([] { toolkit::ShowBusy(!RunnerIdle()); });
    WindowThread window;
    window.post = toolkit::Post;
    RunnerHooks hooks;
    hooks.busyBegan = [] {
        if (!toolkit::AlarmActive(g_busyCursor))
            toolkit::AlarmStart(g_busyCursor, kBusyCursorDelayMs);
    };
    hooks.allDone = [] {
        if (RunnerIdle()) {
            toolkit::AlarmStop(g_busyCursor);
            toolkit::ShowBusy(false);
        }
    };
    hooks.tickDone = TickDone;
    hooks.finished = Finished;
    g_finished = false;
    RunnerStart(window, hooks, Run);
    g_inLoop = true;
    const int code = toolkit::RunLoop([] {
        if (g_runHook)
            g_runHook();
    });
    g_inLoop = false;
    // Left some other way: the running callback still gets the window's
    // thread for its panel operations until it returns, and its end is the
    // loop's end.
    RunnerQuit(code);
    if (!g_finished) {
        g_inLoop = true;
        toolkit::RunLoop(NothingMoreToRun);
        g_inLoop = false;
    }
    RunnerJoin();
    toolkit::AlarmStop(g_busyCursor);
    toolkit::ShowBusy(false);
    return code;
}

int QuitUserInterface(int code) {
    if (!toolkit::Started())
        return UIE_NOT_INITIALIZED;
    if (RunnerActive())
        RunnerQuit(code); // takes effect once the running callback has returned
    else
        toolkit::ExitLoop(code);
    return 0;
}

void SetClosingWords(const char *titleSuffix) {
    g_closingWords = titleSuffix ? titleSuffix : "";
}

void SetEndedUnderTheLoopHook(void (*hook)(void)) {
    g_endedHook = hook;
}

int SetCtrlVal(int panel, int control, int value) {
    return SetCtrlVal(panel, control, static_cast<double>(value));
}

// Setters are checked against the control's definition (which never changes
// once loaded) and then carried out by the window's thread without waiting:
// a tick sets a dozen LEDs, and each wait would be two thread switches.
int SetCtrlVal(int panel, int control, double value) {
    if (OnCallbackThread())
        RunnerForgetCommittedValue(panel, control);
    Control *c = FindControl(panel, control);
    if (!c || !c->native)
        return UIE_BAD_CONTROL;
    if (int refused = NumberRefused(*c->def, value))
        return refused;
    // The panel ends as if the operator's input came after the callbacks
    // before it: a commit of this input made after the running event (one
    // waiting now, or one made before the window's thread gets to this) is
    // the operator's later word, and what the callback writes does not show
    // over it. Decided here, in order with the queue: by the time the window
    // shows it, the callback thread may have taken that commit out already.
    const bool input = OperatorInput(*c->def);
    const bool laterWaits = input && OnCallbackThread() && RunnerCommitWaiting(panel, control);
    const unsigned long made = input ? RunnerCommitsMade(panel, control) : 0;
    return OnWindowThreadLater([panel, control, c, value, input, laterWaits, made] {
        if (input) {
            c->programValue = value;
            if (laterWaits || RunnerCommitsMade(panel, control) != made)
                return;
        }
        if (g_recorded == c && g_record)
            g_record->push_back(value);
        toolkit::SetNumber(*c, value);
    });
}

int SetCtrlVal(int panel, int control, const char *value) {
    Control *c = FindControl(panel, control);
    if (!c || !c->native)
        return UIE_BAD_CONTROL;
    if (!value || !HoldsText(*c->def))
        return UIE_BAD_VALUE;
    // The operator's later text is the operator's, as a later number is.
    const bool input = TextInput(*c->def);
    if (input && OnCallbackThread())
        RunnerForgetCommittedValue(panel, control);
    const bool laterWaits = input && OnCallbackThread() && RunnerCommitWaiting(panel, control);
    const unsigned long made = input ? RunnerCommitsMade(panel, control) : 0;
    return OnWindowThreadLater(
        [panel, control, c, text = std::string(value), input, laterWaits, made] {
            if (input && (laterWaits || RunnerCommitsMade(panel, control) != made))
                return;
            toolkit::SetText(*c, text);
        });
}

int GetCtrlVal(int panel, int control, double *value) {
    // The callback of a commit reads the value that was committed.
    if (value && OnCallbackThread() && RunnerCommittedValue(panel, control, value))
        return 0;
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !c->native)
            return UIE_BAD_CONTROL;
        return value ? toolkit::GetNumber(*c, value) : UIE_BAD_VALUE;
    });
}

int GetCtrlVal(int panel, int control, int *value) {
    double number = 0;
    int result = GetCtrlVal(panel, control, value ? &number : nullptr);
    if (result == 0)
        *value = static_cast<int>(std::lround(number));
    return result;
}

int GetCtrlVal(int panel, int control, char *value, size_t size) {
    // The callback of a commit reads the text that was committed.
    std::string committed;
    if (value && OnCallbackThread() && RunnerCommittedText(panel, control, &committed)) {
        if (committed.size() + 1 > size)
            return UIE_BAD_VALUE;
        std::memcpy(value, committed.c_str(), committed.size() + 1);
        return 0;
    }
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !c->native)
            return UIE_BAD_CONTROL;
        if (!HoldsText(*c->def) && c->def->kind != CTRL_NUMERIC_INDICATOR)
            return UIE_BAD_VALUE;
        const std::string bytes = toolkit::GetText(*c);
        if (!value || bytes.size() + 1 > size)
            return UIE_BAD_VALUE;
        std::memcpy(value, bytes.c_str(), bytes.size() + 1);
        return 0;
    });
}

// Checked against the control at once; dimming and colour are carried out by
// the window's thread later, the timer's switch reports what that thread did.
int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    Control *c = FindControl(panel, control);
    if (!c)
        return UIE_BAD_CONTROL;
    switch (attribute) {
    case ATTR_DIMMED:
        if (!c->native)
            return UIE_BAD_ATTRIBUTE;
        return OnWindowThreadLater([c, value] { toolkit::SetDimmed(*c, value != 0); });
    case ATTR_ON_COLOR:
        if (c->def->kind != CTRL_LED)
            return UIE_BAD_ATTRIBUTE;
        if (value < 0 || value > 0xFFFFFF)
            return UIE_BAD_VALUE;
        return OnWindowThreadLater(
            [c, value] { toolkit::SetOnColor(*c, static_cast<unsigned>(value)); });
    case ATTR_ENABLED:
        if (!c->alarm)
            return UIE_BAD_ATTRIBUTE;
        return OnWindowThread([=] { return SwitchTimer(panel, control, *c, value != 0); });
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *value) {
    Control *c = FindControl(panel, control);
    if (!c)
        return UIE_BAD_CONTROL;
    if (attribute != ATTR_TOOLTIP || !c->native)
        return UIE_BAD_ATTRIBUTE;
    if (!value)
        return UIE_BAD_VALUE;
    return OnWindowThreadLater([c, text = std::string(value)] { toolkit::SetToolTip(*c, text); });
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    return OnWindowThread([=]() -> int {
        Control *c = FindControl(panel, control);
        if (!c || !value)
            return UIE_BAD_CONTROL;
        switch (attribute) {
        case ATTR_DIMMED:
            if (!c->native)
                return UIE_BAD_ATTRIBUTE;
            *value = toolkit::Dimmed(*c) ? 1 : 0;
            return 0;
        case ATTR_ON_COLOR:
            if (c->def->kind != CTRL_LED)
                return UIE_BAD_ATTRIBUTE;
            *value = static_cast<int>(toolkit::OnColor(*c) & 0xFFFFFF);
            return 0;
        case ATTR_ENABLED:
            if (!c->alarm)
                return UIE_BAD_ATTRIBUTE;
            *value = c->enabled ? 1 : 0;
            return 0;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

void SetRunHook(void (*hook)(void)) {
    g_runHook = hook;
}

void RecordShownNumbers(int panel, int control, std::vector<double> *into) {
    OnWindowThread([=] {
        g_recorded = FindControl(panel, control);
        g_record = into;
        return 0;
    });
}

void FailTimerSwitching(bool fail) {
    g_failTimerSwitching = fail;
}

bool UserInterfaceIdle() {
    return RunnerIdle() && WindowThreadBacklog() == 0;
}
