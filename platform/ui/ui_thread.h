// Panel operations called from the callback thread run on the window's
// thread, which owns the widgets; the callback thread waits for them, never
// the other way round.
#pragma once

#include "toolkit.h"

#include <condition_variable>
#include <mutex>

namespace ui {

// Operations queued by OnWindowThreadLater and not yet carried out.
int WindowThreadBacklog();
void WindowThreadBacklogAdd(int n);

// Runs the operation on the window's thread without waiting for it: later
// there, but before anything the same thread asks of it afterwards.
template <class F> void OnWindowThreadLater(F operation) {
    if (!toolkit::Started() || toolkit::OnWindowThread()) {
        operation();
        return;
    }
    WindowThreadBacklogAdd(1);
    toolkit::Post([operation] {
        operation();
        WindowThreadBacklogAdd(-1);
    });
}

template <class F> int OnWindowThread(F operation) {
    if (!toolkit::Started() || toolkit::OnWindowThread())
        return operation();
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    int result = 0;
    toolkit::Post([&] {
        const int r = operation();
        std::lock_guard<std::mutex> hold(lock);
        result = r;
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock<std::mutex> hold(lock);
    doneSignal.wait(hold, [&] { return done; });
    return result;
}

} // namespace ui
