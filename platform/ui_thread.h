// Panel operations called from the callback thread run on the window's
// thread, which owns the widgets; the callback thread waits for them, never
// the other way round.
#pragma once

#include <QApplication>
#include <QThread>

namespace ui {

// Operations queued by OnWindowThreadLater and not yet carried out.
int WindowThreadBacklog();
void WindowThreadBacklogAdd(int n);

// Runs the operation on the window's thread without waiting for it: later
// there, but before anything the same thread asks of it afterwards.
template <class F> void OnWindowThreadLater(F operation) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        operation();
        return;
    }
    WindowThreadBacklogAdd(1);
    QMetaObject::invokeMethod(
        app,
        [operation] {
            operation();
            WindowThreadBacklogAdd(-1);
        },
        Qt::QueuedConnection);
}

template <class F> int OnWindowThread(F operation) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return operation();
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { result = operation(); }, Qt::BlockingQueuedConnection);
    return result;
}

} // namespace ui
