#include "platform/ui/ui_events.h"

#include "platform/system/deadline.h"
#include "platform/ui/userint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace ui {
namespace {

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<Event> g_queue;
bool g_running = false; // a callback runs
Event g_current;        // the event it runs for
bool g_quit = false;
bool g_accepting = false; // a runner is active and not quitting: events are taken
int g_quitCode = 0;
std::thread g_thread;
// Set on the callback thread itself, so no other thread writes or reads it.
thread_local bool t_callbackThread = false;
WindowThread g_window;
RunnerHooks g_hooks;
bool g_loopEnded = false; // the callback thread has left its loop
std::condition_variable g_ended;
std::atomic<bool> g_windowGone{false};
std::map<std::pair<int, int>, unsigned long> g_commitsMade; // by panel and control

// What the window has to know; a full queue of the window system's (Windows)
// empties as the window thread runs, so this waits for room instead of losing
// the message.
void PostSurely(std::function<void()> function) {
    while (!g_window.post(function) && !WindowGone())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Both commits of the same control on the same panel, the other inputs alike.
bool SameButTheValue(const Event &older, const Event &newer) {
    if (older.event != EVENT_COMMIT || older.panel != newer.panel ||
        older.control != newer.control || older.shown.size() != newer.shown.size())
        return false;
    for (size_t i = 0; i < older.shown.size(); ++i)
        if (older.shown[i].control != newer.control && !(older.shown[i] == newer.shown[i]))
            return false;
    return true;
}

void Loop(std::function<void(const Event &)> run) {
    t_callbackThread = true;
    for (;;) {
        Event event;
        {
            std::unique_lock<std::mutex> hold(g_lock);
            g_wake.wait(hold, [] { return g_quit || !g_queue.empty(); });
            if (g_quit)
                break;
            event = g_queue.front();
            g_queue.pop_front();
            g_running = true;
            g_current = event;
        }
        PostSurely(g_hooks.busyBegan);
        run(event);
        const double end = MonotonicSeconds();
        bool empty = false;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_running = false;
            g_current = Event();
            empty = g_queue.empty();
        }
        if (event.event == EVENT_TIMER_TICK)
            PostSurely([event, end] { g_hooks.tickDone(event, end); });
        if (empty)
            PostSurely(g_hooks.allDone);
    }
    int code = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_queue.clear();
        code = g_quitCode;
    }
    // The last thing this thread asks of the window, which waits for it.
    PostSurely([code] { g_hooks.finished(code); });
    std::lock_guard<std::mutex> hold(g_lock);
    g_loopEnded = true;
    g_ended.notify_all();
}

} // namespace

void RunnerStart(const WindowThread &window, const RunnerHooks &hooks,
                 std::function<void(const Event &)> run) {
    g_window = window;
    g_hooks = hooks;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_quit = false;
        g_quitCode = 0;
        g_running = false;
        g_queue.clear(); // each loop starts with nothing of an earlier one
        g_accepting = true;
        g_loopEnded = false;
    }
    g_thread = std::thread(Loop, std::move(run));
}

void RunnerQuit(int code) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_quit)
        g_quitCode = code;
    g_quit = true;
    g_accepting = false;
    g_wake.notify_one();
}

void RunnerJoin() {
    if (g_thread.joinable())
        g_thread.join();
}

bool RunnerJoinWithin(double seconds) {
    {
        std::unique_lock<std::mutex> hold(g_lock);
        if (!g_ended.wait_for(hold, std::chrono::duration<double>(seconds),
                              [] { return g_loopEnded; }))
            return false;
    }
    RunnerJoin();
    return true;
}

void SetWindowGone() {
    g_windowGone = true;
}

bool WindowGone() {
    return g_windowGone;
}

bool RunnerQuitting() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_quit;
}

bool RunnerActive() {
    return g_thread.joinable();
}

void RunnerPost(const Event &event) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_accepting)
        return;
    if (event.event == EVENT_COMMIT)
        ++g_commitsMade[{event.panel, event.control}];
    if (event.replaceable) {
        // The last commit or close still waiting (a tick in between changes
        // nothing the commit sees): a step of the same field on the same
        // panel is replaced by this one, so a held arrow sends where it ends.
        auto last = std::find_if(g_queue.rbegin(), g_queue.rend(),
                                 [](const Event &e) { return e.event != EVENT_TIMER_TICK; });
        if (last != g_queue.rend() && last->replaceable && SameButTheValue(*last, event))
            g_queue.erase(std::next(last).base());
    }
    g_queue.push_back(event);
    g_wake.notify_one();
}

bool RunnerTickOutstanding(int panel, int control) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto isTick = [panel, control](const Event &e) {
        return e.event == EVENT_TIMER_TICK && e.panel == panel && e.control == control;
    };
    if (g_running && isTick(g_current))
        return true;
    for (const Event &e : g_queue)
        if (isTick(e))
            return true;
    return false;
}

void RunnerPostTick(int panel, int control) {
    if (RunnerTickOutstanding(panel, control))
        return;
    Event tick;
    tick.panel = panel;
    tick.control = control;
    tick.event = EVENT_TIMER_TICK;
    RunnerPost(tick);
}

bool RunnerIdle() {
    std::lock_guard<std::mutex> hold(g_lock);
    return !g_running && g_queue.empty();
}

bool RunnerCommitWaiting(int panel, int control) {
    std::lock_guard<std::mutex> hold(g_lock);
    return std::any_of(g_queue.begin(), g_queue.end(), [panel, control](const Event &e) {
        return e.event == EVENT_COMMIT && e.panel == panel && e.control == control;
    });
}

unsigned long RunnerCommitsMade(int panel, int control) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto made = g_commitsMade.find({panel, control});
    return made == g_commitsMade.end() ? 0 : made->second;
}

bool OnCallbackThread() {
    return t_callbackThread;
}

bool RunnerCommittedValue(int panel, int control, double *value) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_running || g_current.panel != panel)
        return false;
    for (const Shown &s : g_current.shown)
        if (s.control == control && !s.isText) {
            *value = s.value;
            return true;
        }
    return false;
}

bool RunnerCommittedText(int panel, int control, std::string *text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_running || g_current.panel != panel)
        return false;
    for (const Shown &s : g_current.shown)
        if (s.control == control && s.isText) {
            *text = s.text;
            return true;
        }
    return false;
}

void RunnerForgetCommittedValue(int panel, int control) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_current.panel != panel)
        return;
    std::erase_if(g_current.shown, [control](const Shown &s) { return s.control == control; });
}

} // namespace ui
