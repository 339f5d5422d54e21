// Start-up, panels, the event loop and the dispatch of events to callbacks.
#include "cp1252.h"
#include "rs232.h"
#include "ui_internal.h"
#include "userint.h"
#include "userint_testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

std::vector<std::unique_ptr<Panel>> g_panels;
bool g_hidePanelFiles = false;
bool g_busy = false;        // a callback is running
bool g_inTick = false;      // the running callback is a timer tick
bool g_tickPending = false; // a timer tick fell due meanwhile
int g_tickPanel = 0, g_tickControl = 0;

// While a callback runs, clicks and keys on a panel are dropped, not saved up
// for a burst of commits afterwards; everything else (painting) goes on.
class BusyInputFilter : public QObject {
  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!g_busy || !watched->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
            return dynamic_cast<PanelWindow *>(static_cast<QWidget *>(watched)->window()) !=
                   nullptr;
        default:
            return false;
        }
    }
};

// Lets the window repaint while a callback waits on the serial line.
void KeepWindowAlive() {
    if (g_busy && QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void (*g_runHook)(void) = nullptr;
char **g_argv = nullptr;
int g_argc = 0;

} // namespace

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

void Dispatch(int panel, int control, int event) {
    Panel *p = FindPanel(panel);
    if (!p)
        return;
    if (g_busy) {
        // A tick due during another callback runs after it; one due during a
        // tick is dropped, the next comes an interval after that tick.
        if (event == EVENT_TIMER_TICK && !g_inTick) {
            g_tickPending = true;
            g_tickPanel = panel;
            g_tickControl = control;
        }
        return;
    }
    g_busy = true;
    g_inTick = event == EVENT_TIMER_TICK;
    Control *c = control == 0 ? nullptr : FindControl(panel, control);
    if (control == 0) {
        if (p->def->callback)
            p->def->callback(panel, event, nullptr, 0, 0);
    } else if (c && c->def->callback) {
        c->def->callback(panel, control, event, nullptr, 0, 0);
    }
    g_busy = false;
    g_inTick = false;
    // Ticks are an interval apart from the end of the last one, so that a slow
    // tick (a silent device) still leaves the operator time between ticks.
    if (event == EVENT_TIMER_TICK && c && c->timer && c->timer->isActive())
        c->timer->start();
    if (g_tickPending) {
        g_tickPending = false;
        Control *timer = FindControl(g_tickPanel, g_tickControl);
        if (timer && timer->timer && timer->timer->isActive())
            Dispatch(g_tickPanel, g_tickControl, EVENT_TIMER_TICK);
    }
}

void PanelWindow::closeEvent(QCloseEvent *event) {
    // The panel stays; its callback decides what a close means.
    event->ignore();
    Dispatch(handle_, 0, EVENT_CLOSE);
}

} // namespace ui

using namespace ui;

int InitRunTimeEngine(void *, char **argv, int) {
    if (QApplication::instance())
        return 1;
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(platform && *platform) && !(display && *display) && !(wayland && *wayland))
        return 0; // nowhere to show a panel
    static char fallbackName[] = "ovik3";
    static char *fallback[] = {fallbackName, nullptr};
    g_argv = argv && argv[0] ? argv : fallback;
    g_argc = 0;
    while (g_argv[g_argc])
        ++g_argc;
    auto *app = new QApplication(g_argc, g_argv);
    app->setQuitOnLastWindowClosed(false);
    app->installEventFilter(new BusyInputFilter);
    ComSetIdleHook(KeepWindowAlive);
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
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    if (attribute != ATTR_TITLE || !value)
        return UIE_BAD_ATTRIBUTE;
    p->window->setWindowTitle(QString::fromStdString(Cp1252ToUtf8(value)));
    return 0;
}

int DisplayPanel(int panel) {
    Panel *p = FindPanel(panel);
    if (!p)
        return UIE_BAD_PANEL;
    p->window->show();
    return 0;
}

int RunUserInterface(void) {
    if (!QApplication::instance())
        return UIE_NOT_INITIALIZED;
    if (g_runHook)
        QTimer::singleShot(0, g_runHook);
    return QApplication::exec();
}

int QuitUserInterface(int code) {
    if (!QApplication::instance())
        return UIE_NOT_INITIALIZED;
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
