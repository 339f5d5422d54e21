// The window thread's backlog, that callers wait behind.
#include "platform/ui/ui_thread.h"

#include <atomic>

namespace ui {
namespace {

std::atomic<int> g_backlog{0};

} // namespace

int WindowThreadBacklog() {
    return g_backlog.load();
}

void WindowThreadBacklogAdd(int n) {
    g_backlog += n;
}

} // namespace ui
