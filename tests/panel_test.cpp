// The main panel as an operator sees it: start state, error display, dimming,
// the port held, and the program's end.
#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "driver/ovik3com.h"
#include "platform/text/cp1252.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "platform/ui/userint.h"
#include "tests/support/catalogue_texts.h"
#include "tests/support/program_harness.h"
#include "tests/support/sim_process.h"
#include "tools/panel_operator.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace op = panel_operator;
using harness::RunProgram;

// The controls that BedienelementeAusgrauen dims and undims together. StartState expects them
// dimmed, so a test that works with one of them has to undim the group first.
const int kOperatingGroup[] = {MINWERT, MAXWERT, GUTLED,      SCHLECHTLED, POLARITAET,  START,
                               LED01,   LED02,   LED04,       LED08,       LED10,       LED20,
                               LED40,   LED80,   FEHLERLED01, FEHLERLED02, FEHLERLED08, TEXTMSG};
// What stays usable or readable while the operating group is dimmed: the choice of port and
// address, connecting, identifying and the error display.
const int kNeverDimmed[] = {VERBINDEN, PORT,      ADRESSE,      SCANN,        IDLESEN,
                            IDSTRING,  FEHLERLED, FEHLERSTRING, FEHLERNUMMER, TEXT};

TEST(Panel, StartState) {
    // RunProgram starts the program, runs the given body while the event loop is running, and
    // returns the program's result once it has ended. Expectations inside the body therefore see
    // the live panel.
    EXPECT_EQ(RunProgram([] {
                  QWidget *window = PanelWidget(panelHandle);
                  // A failed ASSERT leaves only the lambda, so the program still ends in the usual
                  // way and RunProgram returns.
                  ASSERT_NE(window, nullptr);
                  EXPECT_EQ(window->windowTitle().toStdString(), "OVIK3-Steuerung V 1.1");
                  EXPECT_EQ(window->size(), QSize(498, 373));
                  EXPECT_TRUE(window->isVisible());
                  for (int control : kOperatingGroup)
                      EXPECT_EQ(op::Dimmed(control), 1) << control;
                  for (int control : kNeverDimmed)
                      EXPECT_EQ(op::Dimmed(control), 0) << control;
                  EXPECT_EQ(op::Text(TEXT), "");
                  EXPECT_EQ(op::Text(PORT), "COM1");
                  EXPECT_EQ(op::Number(PORT), 1);
                  EXPECT_EQ(op::Text(ADRESSE), "1");
                  EXPECT_EQ(op::Number(ADRESSE), 1);
                  EXPECT_EQ(op::Number(POLARITAET), 1.0);
                  EXPECT_EQ(op::Text(MINWERT), "000.0");
                  EXPECT_EQ(op::Text(MAXWERT), "000.0");
                  EXPECT_EQ(op::Number(VERBINDEN), 0);
                  EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
                  // Both loops take the LED ids as unbroken runs. Renumbering the controls in the
                  // panel's header changes which ones are checked here.
                  for (int led = LED01; led <= GUTLED + 1; ++led)
                      EXPECT_EQ(op::LedOn(led), 0) << led;
                  for (int led = LED1; led <= LED8; ++led)
                      EXPECT_EQ(op::LedOn(led), 0) << led;
                  EXPECT_EQ(op::LedOn(FEHLERLED), 0);
                  EXPECT_EQ(op::Text(IDSTRING), "");
                  EXPECT_EQ(op::Text(FEHLERSTRING), "");
                  EXPECT_EQ(op::Text(FEHLERNUMMER), "0");
                  EXPECT_EQ(op::Text(TEXTMSG), "Fehler");
                  EXPECT_EQ(op::Text(SCANN), "&Scann");
                  EXPECT_EQ(op::Text(IDLESEN), "&ID lesen");
                  // Starting from -1 keeps a call that fails to write the attribute from passing
                  // as a timer that is off.
                  int timer = -1;
                  GetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, &timer);
                  EXPECT_EQ(timer, 0);
              }),
              0);
}

TEST(Panel, ErrorDisplayShowsAndClears) {
    RunProgram([] {
        FehlerZeigen(-100002);
        EXPECT_EQ(op::LedOn(FEHLERLED), 1);
        EXPECT_EQ(op::Text(FEHLERSTRING), "Fehler beim öffnen der seriellen Schnittstelle");
        // The number is shown without its sign, while the codes are passed as negative values.
        EXPECT_EQ(op::Text(FEHLERNUMMER), "100002");
        FehlerZeigen(-403011);
        EXPECT_EQ(op::Text(FEHLERSTRING), "Keine Antwort vom Gerät");
        // The amount of INT_MIN, 2147483648, does not fit in an int, so the sign cannot be dropped
        // by negating the code as an int.
        FehlerZeigen(INT_MIN);
        EXPECT_EQ(op::Text(FEHLERNUMMER), "2147483648");
        FehlerZeigen(0);
        EXPECT_EQ(op::LedOn(FEHLERLED), 0);
        EXPECT_EQ(op::Text(FEHLERSTRING), "");
        EXPECT_EQ(op::Text(FEHLERNUMMER), "0");
    });
}

TEST(Panel, AnyNonzeroDimsTheOperatingGroup) {
    RunProgram([] {
        // The group starts dimmed, and a 0 comes before each nonzero flag. Every step is thus a
        // real change, and neither 2 nor -1 can pass on a state left by the step before.
        for (int flag : {0, 2, 0, -1}) {
            BedienelementeAusgrauen(flag);
            for (int control : kOperatingGroup)
                EXPECT_EQ(op::Dimmed(control), flag != 0 ? 1 : 0) << control << " " << flag;
        }
    });
}

// The control a focused widget belongs to, or 0.
int FocusedControl(const int *controls, size_t count) {
    // The focus may sit on a child widget inside a control, so the search climbs from the focused
    // widget through its parents until one is the widget of a listed control.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        for (size_t i = 0; i < count; ++i)
            if (ControlWidget(panelHandle, controls[i]) == w)
                return controls[i];
    return 0;
}

// A dimmed LED shows nothing of what it last showed: after trennen no
// trace of the last result stays on the panel.
TEST(Panel, ADimmedLedShowsNothingOfWhatItLastShowed) {
    RunProgram([] {
        QWidget *led = ControlWidget(panelHandle, GUTLED);
        ASSERT_TRUE(op::Dimmed(GUTLED)) << "the operating group starts dimmed";
        // The value is changed while the LED is dimmed, and the pictures for 1 and 0 have to match
        // pixel for pixel.
        SetCtrlVal(panelHandle, GUTLED, 1);
        const QImage lit = led->grab().toImage();
        SetCtrlVal(panelHandle, GUTLED, 0);
        EXPECT_EQ(lit, led->grab().toImage());
        BedienelementeAusgrauen(0);
        SetCtrlVal(panelHandle, GUTLED, 1);
        // The counter-check: without it, an LED that never draws its state would pass the
        // comparison above.
        EXPECT_NE(lit, led->grab().toImage()) << "undimmed, it shows again";
        BedienelementeAusgrauen(1);
    });
}

TEST(Panel, TabFollowsReadingOrderFromAFirstFocus) {
    RunProgram([] {
        const int order[] = {MINWERT, MAXWERT, POLARITAET, START,  VERBINDEN,
                             ADRESSE, SCANN,   PORT,       IDLESEN};
        const size_t n = std::size(order);
        // Qt gives no focus widget while no window of the program is active, so the key events
        // below have to wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(panelHandle)));
        // At the start the limits and START are dimmed: the first key goes
        // to verbinden.
        EXPECT_EQ(FocusedControl(order, n), VERBINDEN);
        BedienelementeAusgrauen(0);
        ControlWidget(panelHandle, MINWERT)->setFocus();
        std::vector<int> walked;
        for (size_t i = 0; i < n; ++i) {
            // The focus is noted before each Tab, so nine rounds note nine controls, beginning
            // with MINWERT. The ninth Tab leads from IDLESEN back to the start, which the check
            // after the loop confirms.
            walked.push_back(FocusedControl(order, n));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(walked, std::vector<int>(order, order + n));
        EXPECT_EQ(FocusedControl(order, n), MINWERT); // round again
        // Dimming the control with the focus moves it on.
        BedienelementeAusgrauen(1);
        // MINWERT had the focus. MAXWERT, POLARITAET and START, next in order, are dimmed with it,
        // so VERBINDEN is the first that can take it.
        EXPECT_EQ(FocusedControl(order, n), VERBINDEN);
    });
}

TEST(Panel, ControlsKeepTheirRanges) {
    RunProgram([] {
        BedienelementeAusgrauen(0);
        SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0);
        // This sink takes the two texts of a popup and drops them, since the entry below is out of
        // range on purpose.
        SetPopupSink([](const char *, const char *) {});
        op::Enter(MINWERT, 1000.0);
        // Only the upper bound is checked, so the test holds whether the entry is cut to the limit
        // or refused and the old value kept.
        EXPECT_LE(op::Number(MINWERT), 999.9);
        SetCtrlVal(panelHandle, MAXWERT, -5.0);
        EXPECT_EQ(op::Number(MAXWERT), 0.0);
        // 12.25 is exact in binary, a true half: rounding half to even would show 012.2.
        SetCtrlVal(panelHandle, MAXWERT, 12.25);
        EXPECT_EQ(op::Text(MAXWERT), "012.3") << "one decimal, half away from zero";
        for (int port = 1; port <= 8; ++port) {
            op::Pick(PORT, port);
            EXPECT_EQ(op::Number(PORT), port);
            EXPECT_EQ(op::Text(PORT), "COM" + std::to_string(port));
        }
        // Set by the program: picked, the mode would go to a device, and with
        // none there the slide goes back to what the device holds.
        SetCtrlVal(panelHandle, POLARITAET, 0.0);
        EXPECT_EQ(op::Number(POLARITAET), 0.0);
        SetCtrlVal(panelHandle, VERBINDEN, 1);
        EXPECT_EQ(op::Text(VERBINDEN), "trennen");
        // Errors come back as negative results: an LED does not accept ATTR_ENABLED, and 99 is no
        // control of this panel. The timer accepts the same attribute and returns 0.
        EXPECT_LT(SetCtrlAttribute(panelHandle, LED01, ATTR_ENABLED, 1), 0);
        EXPECT_LT(SetCtrlAttribute(panelHandle, 99, ATTR_DIMMED, 1), 0);
        EXPECT_EQ(SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 1), 0);
        int enabled = 0;
        GetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, &enabled);
        EXPECT_EQ(enabled, 1);
        SetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, 0);
    });
}

TEST(Panel, ClosingEndsTheProgramAndReleasesThePort) {
    SimProcess sim({"--no-pacing", "--device", "1"});
    sim.ServePort(1);
    EXPECT_EQ(RunProgram([] {
                  // The body leaves the port open on purpose, so that only the program's own end
                  // can release it.
                  EXPECT_EQ(OpenComPort(), 0);
                  EXPECT_EQ(comPort, 1);
              }),
              0);
    EXPECT_EQ(comPort, kNoPort);
    // comPort is only the program's record. Opening the port once more through the driver shows
    // that it was really released, and the close after it leaves the port free for the next test.
    EXPECT_EQ(ZEBOVIK3_Open(1), 0) << "the port is still held";
    ZEBOVIK3_Close(1);
}

TEST(Panel, PortRecordOpensSwitchesAndReleases) {
    SimProcess first({"--no-pacing", "--device", "1"});
    SimProcess second({"--no-pacing", "--device", "1"});
    // COM1 and COM5 each get a simulated device of their own and COM2 gets none, which gives the
    // test two ports that open and one that fails.
    first.ServePort(1);
    second.ServePort(5);

    RunProgram([] {
        // Closing with no port open counts as success, however often it is called.
        EXPECT_EQ(CloseComPort(), 0);
        EXPECT_EQ(CloseComPort(), 0);
        EXPECT_EQ(OpenComPort(), 0);
        // Opening again with the same port picked succeeds and leaves the record as it was.
        EXPECT_EQ(OpenComPort(), 0);
        EXPECT_EQ(comPort, 1);
        op::Pick(PORT, 5);
        EXPECT_EQ(OpenComPort(), 0);
        EXPECT_EQ(comPort, 5);
        // The driver is asked directly, past the program's record, which by now names COM5.
        EXPECT_EQ(ZEBOVIK3_Open(1), 0) << "COM1 was not closed on the switch";
        ZEBOVIK3_Close(1);
        op::Pick(PORT, 2);
        EXPECT_EQ(OpenComPort(), -100002);
        // A failed switch does not fall back to COM5: the record says that no port is held, and
        // picking a port that works is enough to recover.
        EXPECT_EQ(comPort, kNoPort);
        EXPECT_EQ(OpenComPort(), -100002) << "every call tries again";
        op::Pick(PORT, 1);
        EXPECT_EQ(OpenComPort(), 0);
        CloseComPort();
        EXPECT_EQ(comPort, kNoPort);
    });
}

TEST(Panel, MissingPanelFileEndsAtOnce) {
    // The switch outlasts RunProgram, so it is set back before the result is checked; otherwise
    // later tests would find no panel either.
    HideBuiltInPanelFiles(true);
    int result = RunProgram([] { ADD_FAILURE() << "the event loop ran"; });
    HideBuiltInPanelFiles(false);
    EXPECT_EQ(result, -1);
}

// The body runs inside the event loop, so LoadPanel has to refuse with UIE_LOOP_RUNNING even
// though the file and panel it names are valid.
TEST(Panel, NoPanelIsLoadedWhileTheLoopRuns) {
    // The callback thread walks the loaded panels without a lock.
    RunProgram([] { EXPECT_EQ(LoadPanel(0, "ovik3Steuerung.panel", PANEL), UIE_LOOP_RUNNING); });
}

TEST(Panel, NoReachableDisplayEndsAtOnce) {
    // The real program, with nowhere to show its panel, or a display that
    // is named but not there: it ends with -1 and does not abort.
    struct {
        // A null pointer means that the variable is removed, not set to an empty text.
        const char *display, *wayland, *platform;
    } cases[] = {
        {nullptr, nullptr, nullptr},   {":97", nullptr, nullptr},
        {":97", nullptr, "xcb"},       {nullptr, "ovik3-no-such-wayland", nullptr},
        {nullptr, nullptr, "wayland"},
    };
    for (const auto &c : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each variable is set or removed in the child, so nothing of the test's own display
            // settings reaches the program, and the parent's environment stays as it is.
            auto set = [](const char *name, const char *value) {
                value ? setenv(name, value, 1) : unsetenv(name);
            };
            set("DISPLAY", c.display);
            set("WAYLAND_DISPLAY", c.wayland);
            set("QT_QPA_PLATFORM", c.platform);
            // Under a file: Qt would make a missing runtime folder, and a path
            // others take not to exist would exist from then on.
            setenv("XDG_RUNTIME_DIR", "/dev/null/ovik3-runtime", 1);
            // The name carries the child's process id, which execl keeps. The parent knows the
            // same number from fork and can find the file again.
            const int said = open(("/tmp/ovik3-no-display-" + std::to_string(getpid())).c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(said, 2);
            execl(OVIK3_PROGRAM_PATH, "ovik3Steuerung", static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // copied from the test process, and 100 cannot be mistaken for the expected -1.
            _exit(100);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string what = std::string(c.display ? c.display : "-") + " " +
                                 (c.wayland ? c.wayland : "-") + " " +
                                 (c.platform ? c.platform : "-");
        ASSERT_TRUE(WIFEXITED(status)) << what << ": ended by signal " << WTERMSIG(status);
        // An exit status keeps only eight bits, so -1 arrives as 255. The cast to signed char
        // turns it back into -1.
        EXPECT_EQ(static_cast<signed char>(WEXITSTATUS(status)), -1) << what;
        // And says why, on standard error.
        const std::string file = "/tmp/ovik3-no-display-" + std::to_string(pid);
        std::ifstream in(file);
        // The extra parentheses around the first argument keep this from being read as the
        // declaration of a function.
        const std::string said((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Removed before the text is checked, so a failed expectation leaves no file behind.
        unlink(file.c_str());
        EXPECT_TRUE(said.find("ovik3Steuerung: no display to show the panel on") !=
                        std::string::npos ||
                    said.find("ovik3Steuerung: the display cannot be reached") != std::string::npos)
            << what << ": " << said;
    }
}

} // namespace

namespace {

// logrotate's signal (SIGUSR1) only reopens a log: an idle panel, with a log
// or without, goes on.
TEST(Panel, ARotationsSignalEndsNothing) {
    const pid_t panel = fork();
    if (panel == 0) {
        // The offscreen platform lets the program reach its event loop with no display at all.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        execl(OVIK3_PROGRAM_PATH, "ovik3Steuerung", static_cast<char *>(nullptr));
        _exit(127);
    }
    // SIGUSR1 ends a process that has not arranged for it, so the program gets 1.5 seconds to
    // start up before the signal is sent.
    usleep(1500 * 1000);
    kill(panel, SIGUSR1);
    usleep(300 * 1000);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running and its process id once it
    // has ended.
    EXPECT_EQ(waitpid(panel, &status, WNOHANG), 0) << "ended by signal " << WTERMSIG(status);
    // The panel would go on without end, so it is killed, and the wait that follows keeps it from
    // staying behind as a zombie.
    kill(panel, SIGKILL);
    waitpid(panel, &status, 0);
}

// Every text of the catalogue with a long reason under it, as the error
// display shows a failed line or port: all of it within the field, at the
// scale this process runs at (QT_SCALE_FACTOR; run for each scale below).
TEST(PanelScale, DISABLED_ErrorDisplayFitsEveryTextWithItsReason) {
    // DISABLED_ keeps this test out of a normal run; ErrorDisplayFitsEveryTextAtEachScale starts
    // it with the scale set.
    const std::vector<std::string> texts = CatalogueGermanTexts(OVIK3_FIXTURES "/catalogue.tsv");
    // Without this floor, a catalogue that could not be read would give an empty loop and a test
    // that passes.
    ASSERT_GT(texts.size(), 90u);
    const auto &reasons = kLongReasons;
    RunProgram([&] {
        auto *field = static_cast<QLabel *>(ControlWidget(panelHandle, FEHLERSTRING));
        const qreal full = PanelWidget(panelHandle)->font().pointSizeF();
        for (const std::string &text : texts)
            for (const char *reason : reasons) {
                const std::string shown = text + "\n" + reason;
                // The control takes its text in Windows-1252, while op::Text returns UTF-8, so the
                // comparison below also covers the way there and back.
                SetCtrlVal(panelHandle, FEHLERSTRING, Utf8ToCp1252(shown).c_str());
                op::Settle();
                ASSERT_EQ(op::Text(FEHLERSTRING), shown);
                // heightForWidth is the height the wrapped text needs at the field's present width
                // and font; more than the field's own height means that lines are cut off.
                EXPECT_LE(field->heightForWidth(field->width()), field->height())
                    << "cut at a scale of " << std::getenv("QT_SCALE_FACTOR") << ": " << shown;
                // Every word within the width, and the font no smaller than two thirds.
                const QFontMetrics metrics(field->font());
                // Wrapping between words cannot help a single word wider than the field, so each
                // is measured alone against the width left inside the margins.
                std::istringstream words(shown);
                for (std::string word; words >> word;)
                    EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(word)),
                              field->contentsRect().width() - 2 * field->margin())
                        << word;
                EXPECT_GE(field->font().pointSizeF(), full * 2 / 3) << shown;
                // The size counts UTF-8 bytes, so an umlaut counts as two. Longer texts may shrink
                // the font, down to the two thirds checked above.
                if (shown.size() < 60) {
                    EXPECT_EQ(field->font().pointSizeF(), full) << "a short text at full size";
                }
            }
    });
}

TEST(Panel, ErrorDisplayFitsEveryTextAtEachScale) {
    for (const char *scale : {"1", "1.25", "1.5"}) {
        std::string err, out;
        // Qt reads the scale when the application starts, so a running process cannot change it.
        // Each scale gets a fresh run of this same test binary, which inherits the variable.
        setenv("QT_SCALE_FACTOR", scale, 1);
        const int status = RunToEnd(
            "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=PanelScale.*"},
            &err, &out);
        unsetenv("QT_SCALE_FACTOR");
        EXPECT_EQ(status, 0) << "at " << scale << ":\n" << out.substr(0, 4000);
    }
}

// Asked for help or the version, the program says it and ends, with no
// window and no display needed; any other argument is ignored.
TEST(Panel, HelpAndVersionWithoutAWindow) {
    const char *display = std::getenv("DISPLAY");
    // Copied before unsetenv, because the pointer from getenv need not stay valid once the
    // environment changes.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    std::string err, out;
    EXPECT_EQ(RunToEnd(OVIK3_PROGRAM_PATH, {"--help"}, &err, &out), 0) << err;
    // rfind with position 0 can match only at the very start, so the usage line has to be the
    // first thing printed.
    EXPECT_EQ(out.rfind("Aufruf: ovik3Steuerung [--help | --version]\n", 0), 0u) << out;
    EXPECT_NE(out.find("Bedienungsanleitung.html"), std::string::npos)
        << "the guide a browser shows";
    // Emptied so that the exact comparison below sees the output of the second run alone.
    out.clear();
    EXPECT_EQ(RunToEnd(OVIK3_PROGRAM_PATH, {"--version"}, &err, &out), 0) << err;
    EXPECT_EQ(out, "ovik3Steuerung " OVIK3_VERSION "\n");
    // If DISPLAY was not set before the test, it stays unset instead of becoming an empty value.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
