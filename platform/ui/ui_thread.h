// Panel operations called from the callback thread run on the window's
// thread, which owns the widgets; the callback thread waits for them, never
// the other way round.
#pragma once

#include "platform/ui/toolkit.h"
#include "platform/ui/ui_events.h"

#include "platform/ui/userint.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ui {

// Operations queued by OnWindowThreadLater and not yet carried out.
int WindowThreadBacklog();
void WindowThreadBacklogAdd(int n);

// Runs the operation on the window's thread without waiting for it: later
// there, but before anything the same thread asks of it afterwards. 0, or
// UIE_SYSTEM when the window system would not take the request.
template <class F> int OnWindowThreadLater(F operation) {
    if (!toolkit::Started() || toolkit::IsWindowThread()) {
        operation();
        return 0;
    }
    if (WindowGone())
        return UIE_SYSTEM;
    WindowThreadBacklogAdd(1);
    if (toolkit::Post([operation] {
            operation();
            WindowThreadBacklogAdd(-1);
        }))
        return 0;
    WindowThreadBacklogAdd(-1);
    return UIE_SYSTEM;
}

// Runs the operation on the window's thread and waits for its result, or
// UIE_SYSTEM at once when the window system would not take the request.
template <class F> int OnWindowThread(F operation) {
    if (!toolkit::Started() || toolkit::IsWindowThread())
        return operation();
    if (WindowGone())
        return UIE_SYSTEM;
    // Shared with the posted request, which may outlive a refused wait.
    struct Wait {
        std::mutex lock;
        std::condition_variable doneSignal;
        bool done = false;
        int result = 0;
    };
    auto wait = std::make_shared<Wait>();
    const bool posted = toolkit::Post([wait, operation] {
        const int r = operation();
        std::lock_guard<std::mutex> hold(wait->lock);
        wait->result = r;
        wait->done = true;
        wait->doneSignal.notify_one();
    });
    if (!posted)
        return UIE_SYSTEM;
    std::unique_lock<std::mutex> hold(wait->lock);
    // Looking now and then whether the window's thread has gone for good.
    while (
        !wait->doneSignal.wait_for(hold, std::chrono::milliseconds(50), [&] { return wait->done; }))
        if (WindowGone())
            return UIE_SYSTEM;
    return wait->result;
}

} // namespace ui
