// The program's events and the one thread that runs its callbacks.
//
// The window's thread puts each event in one ordered queue (commits, closes,
// timer ticks) and never waits for a callback; the callback thread takes them
// one at a time. A callback's panel operations go back to the window's thread
// (see ui_thread.h). Nothing here knows the toolkit: a backend supplies how to
// reach its window thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

// What one of the operator's inputs showed.
struct Shown {
    int control = 0;
    double value = 0.0;
    bool isText = false; // a text input: its text, not a value
    std::string text{};  // Windows-1252
    bool operator==(const Shown &) const = default;
};

struct Event {
    int panel = 0;
    int control = 0; // 0: the panel itself
    int event = 0;   // EVENT_COMMIT, EVENT_CLOSE, EVENT_TIMER_TICK
    // A commit carries what the panel's inputs showed when it was made (the
    // committed control among them), so that its callback acts on the panel
    // the operator saw, even if the operator has moved on since.
    std::vector<Shown> shown;
    // A value control's commit: a newer commit of the same control that
    // directly follows it while it waits replaces it (a held arrow).
    bool replaceable = false;
};

// What the runner needs of the window's thread.
struct WindowThread {
    // Runs the function there later; returns at once; false when it cannot.
    std::function<bool(std::function<void()>)> post;
};

// Hooks into the backend, each run on the window's thread.
struct RunnerHooks {
    std::function<void()> busyBegan;                     // a callback started
    std::function<void()> allDone;                       // the queue ran empty
    std::function<void(const Event &, double)> tickDone; // the tick and when it ended (monotonic s)
    std::function<void(int)> finished; // the runner stopped; leave the loop with this code
};

// Starts the callback thread; events go to run(event) there.
void RunnerStart(const WindowThread &window, const RunnerHooks &hooks,
                 std::function<void(const Event &)> run);
// Asks the callback thread to stop once the running callback has returned;
// queued events are dropped. The runner then calls hooks.finished(code).
void RunnerQuit(int code);
// Waits for the callback thread to end (after RunnerQuit).
void RunnerJoin();
// The same for at most this long; false when it still runs.
bool RunnerJoinWithin(double seconds);
bool RunnerActive();
// RunnerQuit has been asked: the loop ends once the running callback returns.
bool RunnerQuitting();

// From the window's thread. Events come to nothing while no runner is active.
void RunnerPost(const Event &event);
// A tick is queued only if none of that timer is queued or running.
void RunnerPostTick(int panel, int control);
bool RunnerTickOutstanding(int panel, int control);
// Nothing queued and no callback running.
bool RunnerIdle();
// A commit of this control is queued (made after the event that runs now).
bool RunnerCommitWaiting(int panel, int control);
// How many commits of this control have been made: one made later changes it.
unsigned long RunnerCommitsMade(int panel, int control);

// True on the callback thread.
bool OnCallbackThread();
// On the callback thread: the value the running commit carries for this
// control, if any. A callback that sets the control's value drops it, and
// reads what it set from then on.
bool RunnerCommittedValue(int panel, int control, double *value);
// The same for a text input's text.
bool RunnerCommittedText(int panel, int control, std::string *text);
void RunnerForgetCommittedValue(int panel, int control);

// The window's thread has left for good (the process ends under it): nothing
// more is posted there, and a callback waiting for it stops waiting.
void SetWindowGone();
bool WindowGone();

} // namespace ui
