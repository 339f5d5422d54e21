/*
 * Runs the program's main inside the test process, with the test's body called through the run
 * hook. RunProgram sets up the shared body, flag and popup list before it enters main, because the
 * hook and the popup sink use them from there.
 */
#include "tests/support/program_harness.h"

#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"
#include "tools/panel_operator.h"

#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int ovik3Steuerung_main(int argc, char *argv[]);

namespace harness {
namespace {

std::function<void()> g_body;
bool g_closedByBody = false;
std::vector<std::pair<std::string, std::string>> g_popups;

void RunBody() {
    g_body();
    if (!g_closedByBody)
        panel_operator::ClosePanel();
}

} // namespace

std::vector<std::pair<std::string, std::string>> &Popups() {
    return g_popups;
}

void ClosedByBody() {
    g_closedByBody = true;
}

int RunProgram(const std::function<void()> &body) {
    g_body = body;
    g_closedByBody = false;
    // Cleared at the start and not at the end, so a test can still read the popups after
    // RunProgram has returned.
    g_popups.clear();
    SetPopupSink(
        [](const char *title, const char *message) { g_popups.emplace_back(title, message); });
    SetRunHook(RunBody);
    // argv needs writable characters, which a string literal would not give.
    static char name[] = "ovik3Steuerung";
    char *argv[] = {name, nullptr};
    int result = ovik3Steuerung_main(1, argv);
    // The next run loads a panel of its own; this one leaves the screen and stops ticking.
    SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0);
    if (QWidget *window = PanelWidget(panelHandle))
        window->hide();
    return result;
}

void Wait(int milliseconds) {
    QTest::qWait(milliseconds);
}

void HoldWindowThread(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool WaitFor(const std::function<bool()> &condition, int milliseconds) {
    // Events are handled between checks, so the condition may depend on callbacks or ticks.
    return QTest::qWaitFor(condition, milliseconds);
}

} // namespace harness
