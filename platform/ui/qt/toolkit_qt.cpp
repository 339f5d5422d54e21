// The Qt toolkit: start-up, the window thread's event loop, panel windows,
// alarms and the message box.
#include "platform/text/cp1252.h"
#include "platform/ui/panel_rules.h"
#include "platform/ui/qt/native_qt.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "platform/ui/toolkit.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace ui {

struct toolkit::Alarm {
    QTimer timer;
};

namespace {

char **g_argv = nullptr;
int g_argc = 0;

std::mutex g_postedLock;
std::deque<std::function<void()>> g_posted;

void RunOnePosted() {
    std::function<void()> function;
    {
        std::lock_guard<std::mutex> hold(g_postedLock);
        if (g_posted.empty())
            return;
        function = std::move(g_posted.front());
        g_posted.pop_front();
    }
    function();
}

// Takes one posted function for each event of ours it gets, on the window's
// thread. Qt sorts the events out: the event itself, made on another thread
// and handed over under Qt's own lock, is not touched here.
class Runner : public QObject {
  public:
    static const QEvent::Type kRun;

  protected:
    void customEvent(QEvent *) override { RunOnePosted(); }
};
const QEvent::Type Runner::kRun = static_cast<QEvent::Type>(QEvent::registerEventType());
Runner *g_runner = nullptr;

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

QString Text(const char *cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

void PanelWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    toolkit::Engine().closeAsked(handle_);
}

namespace toolkit {

namespace {
EngineCalls g_engineCalls;
} // namespace

const EngineCalls &Engine() {
    return g_engineCalls;
}

int Start(char **argv, const EngineCalls &engine) {
    g_engineCalls = engine;
    const QByteArray platforms = PlatformsToTry();
    const char *program = argv && argv[0] ? argv[0] : "ovik3";
    if (const char *slash = std::strrchr(program, '/'))
        program = slash + 1;
    if (platforms.isEmpty()) {
        std::fprintf(stderr,
                     "%s: no display to show the panel on (DISPLAY and WAYLAND_DISPLAY "
                     "are not set)\n",
                     program);
        return 0;
    }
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
        std::fprintf(stderr,
                     "%s: the display cannot be reached (platform %s, DISPLAY=%s, "
                     "WAYLAND_DISPLAY=%s)\n",
                     program, platforms.constData(), qgetenv("DISPLAY").constData(),
                     qgetenv("WAYLAND_DISPLAY").constData());
        return 0;
    }
    app->setQuitOnLastWindowClosed(false);
    g_runner = new Runner;
    g_runner->setParent(app);
    return 1;
}

bool Started() {
    return QApplication::instance() != nullptr;
}

bool IsWindowThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool Post(std::function<void()> function) {
    // The functions wait in a queue of ours, under a lock that a thread
    // checker sees (Qt's own are hidden from it); Qt's event only tells the
    // window thread to take one.
    {
        std::lock_guard<std::mutex> hold(g_postedLock);
        g_posted.push_back(std::move(function));
    }
    QCoreApplication::postEvent(g_runner, new QEvent(Runner::kRun));
    return true;
}

void BuildPanel(Panel &panel) {
    const PanelDef *def = panel.def;
    auto *window = new PanelWindow(panel.handle);
    panel.native = KeepForTheProgramsLife<NativePanel>(window);
    window->setFixedSize(def->width, def->height);
    window->setWindowTitle(Text(def->title));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(def->background));
    // Dimmed controls stay legible on the grey panel.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(112, 112, 112));
    window->setPalette(palette);
    QFont font = window->font();
    font.setPointSize(8);
    window->setFont(font);
    window->setAutoFillBackground(true);
    QWidget *previous = nullptr;
    for (Control *c : ReadingOrder(panel)) {
        BuildControl(panel, *c);
        if (!TakesFocus(*c->def))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, c->native->widget);
        previous = c->native->widget;
    }
}

void SetTitle(Panel &panel, const char *cp1252) {
    panel.native->window->setWindowTitle(Text(cp1252));
}

void ShowPanel(Panel &panel) {
    // The first key press goes somewhere: to the first control in reading
    // order the operator can use now.
    for (Control *c : ReadingOrder(panel))
        if (TakesFocus(*c->def) && c->native->widget->isEnabled()) {
            c->native->widget->setFocus(Qt::OtherFocusReason);
            break;
        }
    panel.native->window->show();
}

void ShowBusy(bool busy) {
    for (const auto &p : toolkit::Engine().loadedPanels()) {
        if (busy)
            p->native->window->setCursor(Qt::WaitCursor);
        else
            p->native->window->unsetCursor();
    }
}

Alarm *NewAlarm(std::function<void()> due) {
    auto *alarm = new Alarm;
    alarm->timer.setSingleShot(true);
    alarm->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&alarm->timer, &QTimer::timeout, qApp, std::move(due));
    return alarm;
}

void AlarmStart(Alarm *alarm, int ms) {
    alarm->timer.start(ms);
}

void AlarmStop(Alarm *alarm) {
    alarm->timer.stop();
}

bool AlarmActive(const Alarm *alarm) {
    return alarm->timer.isActive();
}

bool AlarmsAvailable() {
    return QAbstractEventDispatcher::instance(qApp->thread()) != nullptr;
}

int RunLoop(const std::function<void()> &started) {
    QTimer::singleShot(0, qApp, started);
    return QApplication::exec();
}

void ExitLoop(int code) {
    QApplication::exit(code);
}

void ShowMessage(const char *title, const char *message) {
    QMessageBox box(QMessageBox::Warning, Text(title), Text(message), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    // Until the operator answers, even when the program is asked to end
    // meanwhile: exec() would close the box as if it had been answered.
    while (box.isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace toolkit
} // namespace ui

using namespace ui;

QWidget *ControlWidget(int panel, int control) {
    Control *c = toolkit::Engine().findControl(panel, control);
    return c && c->native ? c->native->widget : nullptr;
}

QWidget *PanelWidget(int panel) {
    Panel *p = toolkit::Engine().findPanel(panel);
    return p && p->native ? p->native->window : nullptr;
}
