// Panel operations called from the callback thread run on the window's
// thread, which owns the widgets; the callback thread waits for them, never
// the other way round.
#pragma once

#include <QApplication>
#include <QThread>

namespace ui {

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
