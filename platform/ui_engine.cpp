// Start-up, panels, the event loop and the dispatch of events to callbacks.
#include "cp1252.h"
#include "ui_events.h"
#include "ui_internal.h"
#include "ui_thread.h"
#include "userint.h"
#include "userint_testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

std::vector<std::unique_ptr<Panel>> g_panels;
bool g_hidePanelFiles = false;
bool g_failTimerSwitching = false;
bool g_inExec = false;   // RunUserInterface's loop runs
bool g_finished = false; // the callback thread has stopped
QTimer *g_busyCursor = nullptr;
constexpr int kBusyCursorDelayMs = 300;

void (*g_runHook)(void) = nullptr;
char **g_argv = nullptr;
int g_argc = 0;

void ShowBusy(bool busy) {
    for (auto &p : g_panels) {
        if (busy)
            p->window->setCursor(Qt::WaitCursor);
        else
            p->window->unsetCursor();
    }
}

// Runs on the callback thread: one event, one callback.
void Run(const Event &event) {
    Panel *p = FindPanel(event.panel);
    if (!p)
        return;
    if (event.control == 0) {
        if (p->def->callback)
            p->def->callback(event.panel, event.event, nullptr, 0, 0);
        return;
    }
    Control *c = FindControl(event.panel, event.control);
    if (!c || !c->def->callback)
        return;
    // A tick queued before its timer was switched off comes to nothing.
    if (event.event == EVENT_TIMER_TICK && !OnWindowThread([c] { return c->enabled ? 1 : 0; }))
        return;
    c->def->callback(event.panel, event.control, event.event, nullptr, 0, 0);
}

// Ticks are an interval apart from the end of the last one, so that a slow
// tick (a silent device) still leaves the operator time between ticks.
void TickDone(const Event &tick, double end) {
    Control *c = FindControl(tick.panel, tick.control);
    if (!c || !c->timer || !c->enabled || c->timer->isActive())
        return;
    const double left = c->def->interval - (MonotonicSeconds() - end);
    c->timer->start(left > 0.0 ? static_cast<int>(left * 1000.0 + 0.5) : 0);
}

void Finished(int code) {
    g_finished = true;
    if (g_inExec)
        QApplication::exit(code);
}

// The platform plugin to try: the one asked for, else the display there is,
// then "minimal" as a sentinel, so that a display that cannot be reached
// shows up as that plugin instead of aborting the process.
constexpr const char *kSentinel = "minimal";

QByteArray PlatformsToTry() {
    QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (asked.isEmpty()) {
        if (!qgetenv("WAYLAND_DISPLAY").isEmpty())
            asked += "wayland;";
        if (!qgetenv("DISPLAY").isEmpty())
            asked += "xcb;";
        if (asked.isEmpty())
            return asked; // nowhere to show a panel
        asked.chop(1);
    }
    return asked + ";" + kSentinel;
}

} // namespace

namespace {
std::atomic<int> g_backlog{0};
}

int WindowThreadBacklog() {
    return g_backlog.load();
}

void WindowThreadBacklogAdd(int n) {
    g_backlog += n;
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

void Commit(int panel, int control, const double *value) {
    Control *c = FindControl(panel, control);
    if (!c || !c->def->callback)
        return;
    Event event;
    event.panel = panel;
    event.control = control;
    event.event = EVENT_COMMIT;
    event.hasValue = value != nullptr;
    event.value = value ? *value : 0.0;
    RunnerPost(event);
}

void TimerDue(int panel, int control) {
    RunnerPostTick(panel, control);
}

bool TimerSwitchingFails() {
    return g_failTimerSwitching;
}

void PanelWindow::closeEvent(QCloseEvent *event) {
    // The panel stays; its callback decides what a close means, once the
    // callback running now has returned.
    event->ignore();
    Event close;
    close.panel = handle_;
    close.event = EVENT_CLOSE;
    RunnerPost(close);
}

} // namespace ui

using namespace ui;

int InitRunTimeEngine(void *, char **argv, int) {
    if (QApplication::instance())
        return 1;
    const QByteArray platforms = PlatformsToTry();
    if (platforms.isEmpty())
        return 0;
    static char fallbackName[] = "ovik3";
    static char *fallback[] = {fallbackName, nullptr};
    g_argv = argv && argv[0] ? argv : fallback;
    g_argc = 0;
    while (g_argv[g_argc])
        ++g_argc;
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platforms);
    auto *app = new QApplication(g_argc, g_argv);
    // Programs this one starts see what the operator set.
    if (wasSet)
        qputenv("QT_QPA_PLATFORM", saved);
    else
        qunsetenv("QT_QPA_PLATFORM");
    if (QGuiApplication::platformName() == kSentinel && !platforms.startsWith(kSentinel)) {
        delete app; // the display asked for cannot be reached
        return 0;
    }
    app->setQuitOnLastWindowClosed(false);
    return 1;
}

int LoadPanel(int, const char *panelFileName, int panelResourceId) {
    if (!QApplication::instance())
        return UIE_NOT_INITIALIZED;
    const PanelDef *def = nullptr;
    for (int i = 0; i < kBuiltInPanelCount && !g_hidePanelFiles && panelFileName; ++i)
        if (std::strcmp(kBuiltInPanels[i]->fileName, panelFileName) == 0 &&
            kBuiltInPanels[i]->resourceId == panelResourceId)
            def = kBuiltInPanels[i];
    if (!def)
        return UIE_PANEL_FILE_NOT_FOUND;
    auto panel = std::make_unique<Panel>();
    panel->handle = static_cast<int>(g_panels.size()) + 1;
    panel->def = def;
    panel->window = new PanelWindow(panel->handle);
    panel->window->setFixedSize(def->width, def->height);
    panel->window->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(def->title)));
    QPalette palette = panel->window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(def->background));
    // Dimmed controls stay legible on the grey panel.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(112, 112, 112));
    panel->window->setPalette(palette);
    QFont font = panel->window->font();
    font.setPointSize(8);
    panel->window->setFont(font);
    panel->window->setAutoFillBackground(true);
    for (int i = 0; i < def->controlCount; ++i)
        BuildControl(*panel, def->controls[i]);
    g_panels.push_back(std::move(panel));
    return g_panels.back()->handle;
}

int SetPanelAttribute(int panel, int attribute, const char *value) {
    return OnWindowThread([=]() -> int {
        Panel *p = FindPanel(panel);
        if (!p)
            return UIE_BAD_PANEL;
        if (attribute != ATTR_TITLE || !value)
            return UIE_BAD_ATTRIBUTE;
        p->window->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(value)));
        return 0;
    });
}

int DisplayPanel(int panel) {
    return OnWindowThread([=]() -> int {
        Panel *p = FindPanel(panel);
        if (!p)
            return UIE_BAD_PANEL;
        p->window->show();
        return 0;
    });
}

int RunUserInterface(void) {
    if (!QApplication::instance())
        return UIE_NOT_INITIALIZED;
    if (!g_busyCursor) {
        g_busyCursor = new QTimer(qApp);
        g_busyCursor->setSingleShot(true);
        QObject::connect(g_busyCursor, &QTimer::timeout, [] { ShowBusy(!RunnerIdle()); });
    }
    WindowThread window;
    window.post = [](std::function<void()> f) {
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    };
    RunnerHooks hooks;
    hooks.busyBegan = [] {
        if (!g_busyCursor->isActive())
            g_busyCursor->start(kBusyCursorDelayMs);
    };
    hooks.allDone = [] {
        if (RunnerIdle()) {
            g_busyCursor->stop();
            ShowBusy(false);
        }
    };
    hooks.tickDone = TickDone;
    hooks.finished = Finished;
    g_finished = false;
    RunnerStart(window, hooks, Run);
    if (g_runHook)
        QTimer::singleShot(0, g_runHook);
    g_inExec = true;
    const int code = QApplication::exec();
    g_inExec = false;
    // Left some other way: the running callback still gets the window's
    // thread for its panel operations until it returns.
    RunnerQuit(code);
    while (!g_finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    RunnerJoin();
    g_busyCursor->stop();
    ShowBusy(false);
    return code;
}

int QuitUserInterface(int code) {
    if (!QApplication::instance())
        return UIE_NOT_INITIALIZED;
    if (RunnerActive())
        RunnerQuit(code); // takes effect once the running callback has returned
    else
        QApplication::exit(code);
    return 0;
}

QWidget *ControlWidget(int panel, int control) {
    Control *c = FindControl(panel, control);
    return c ? c->widget : nullptr;
}

QWidget *PanelWidget(int panel) {
    Panel *p = FindPanel(panel);
    return p ? p->window : nullptr;
}

void HideBuiltInPanelFiles(bool hide) {
    g_hidePanelFiles = hide;
}

void SetRunHook(void (*hook)(void)) {
    g_runHook = hook;
}

void FailTimerSwitching(bool fail) {
    g_failTimerSwitching = fail;
}

bool UserInterfaceIdle() {
    return RunnerIdle() && WindowThreadBacklog() == 0;
}
