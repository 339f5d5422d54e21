// The operator's tasks end to end: the real program, driven through its
// controls, against ovik3-sim on pseudo-terminals.
#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "driver/ovik3com.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "platform/ui/userint.h"
#include "tests/support/loopback.h"
#include "tests/support/program_harness.h"
#include "tests/support/sim_process.h"
#include "tests/support/workflow_fixture.h"
#include "tools/panel_operator.h"

#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace workflow;
namespace op = panel_operator;
using harness::RunProgram;
using harness::Wait;
using harness::WaitFor;

TEST_F(Workflow, ScanFindsOurDevicesAndTheForeignOne) {
    std::vector<std::string> progress;
    bool pressed = false;
    EXPECT_EQ(RunProgram([&] {
                  SetCtrlVal(panelHandle, FEHLERNUMMER, 42); // cleared by the scan's success
                  op::Pick(ADRESSE, 5);
                  // Watches the panel while the scan waits on the line, and
                  // presses "ID lesen" once meanwhile: carried out after the scan.
                  QTimer watch;
                  // The timer fires because events are still handled while op::Click waits for the
                  // scan. Only a text that differs from the last one is kept, so progress lists
                  // changes, not samples.
                  QObject::connect(&watch, &QTimer::timeout, [&] {
                      std::string text = op::Text(TEXT);
                      if (!text.empty() && (progress.empty() || progress.back() != text))
                          progress.push_back(text);
                      // An empty text means the scan has not yet named an address. The false makes
                      // Click return at once; waiting here would mean waiting for the scan from
                      // inside its own wait.
                      if (!pressed && !text.empty()) {
                          op::Click(IDLESEN, false);
                          pressed = true;
                      }
                  });
                  watch.start(100);
                  op::Click(SCANN);
                  watch.stop();

                  // Addresses 2 and 5 carry our prefix and light green, 7 answers with another
                  // name and lights red; the other five are silent and stay dark.
                  EXPECT_EQ(LitOf({LED1, LED2, LED3, LED4, LED5, LED6, LED7, LED8}),
                            (std::set<int>{LED2, LED5, LED7}));
                  EXPECT_EQ(op::OnColor(LED2), kGreen);
                  EXPECT_EQ(op::OnColor(LED5), kGreen);
                  EXPECT_EQ(op::OnColor(LED7), kRed);
                  EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-0005");
                  EXPECT_EQ(op::Text(TEXT), "");
                  EXPECT_EQ(Shown(), "0");
                  EXPECT_EQ(HeldPort(), kNoPort);
              }),
              0);
    // Shown while the scan waited on the silent addresses, in order.
    ASSERT_GE(progress.size(), 2u);
    // Addresses 1 and 8 are silent, so their texts stand long enough for the 100 ms samples. One
    // that answers at once can slip between two samples, so the texts in the middle are not
    // checked.
    EXPECT_EQ(progress.front(), "Suche nach Gerät 1");
    EXPECT_EQ(progress.back(), "Suche nach Gerät 8");
    const std::string text = Trace();
    // The scan asks address 5 as well, so the search for the pressed button's query starts only
    // behind the scan's last one, #8IDR.
    const size_t after = text.find("#8IDR");
    ASSERT_NE(after, std::string::npos);
    EXPECT_NE(text.find("#5IDR<CR>", after), std::string::npos)
        << "the press during the scan was carried out afterwards";
    // The inner find gives the first match behind the scan, and the outer one starts a character
    // later. It must find nothing, or the press ran twice.
    EXPECT_EQ(text.find("#5IDR<CR>", text.find("#5IDR<CR>", after) + 1), std::string::npos)
        << "exactly once";
}

TEST_F(Workflow, IdentificationWithAndWithoutConnection) {
    RunProgram([&] {
        op::Pick(ADRESSE, 7);
        op::Click(IDLESEN);
        EXPECT_EQ(op::Text(IDSTRING), "FOREIGN-7"); // only the scan tests the prefix
        // Without a connection the read opens the port for itself and closes it again, whether the
        // device answers, as here, or stays silent, as address 3 does below.
        EXPECT_EQ(HeldPort(), kNoPort);

        op::Pick(ADRESSE, 3);
        op::Click(IDLESEN);
        EXPECT_EQ(op::Text(IDSTRING), "");
        EXPECT_EQ(Shown(), "403011");
        EXPECT_EQ(op::Text(FEHLERSTRING), "Keine Antwort vom Gerät");
        EXPECT_EQ(op::LedOn(FEHLERLED), 1);
        EXPECT_EQ(HeldPort(), kNoPort);

        ASSERT_TRUE(Connect(5));
        // A different address than the connected one: the read goes over the port already open and
        // must not close it afterwards.
        op::Pick(ADRESSE, 2);
        op::Click(IDLESEN);
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-SIM-2");
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(HeldPort(), 1) << "the connection's port stays open";
    });
}

TEST_F(Workflow, ConnectShowsTheDeviceAndPollsItsStatus) {
    // The device's own values, set over the line before the program starts.
    ASSERT_EQ(ZEBOVIK3_Open(1), 0);
    ASSERT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 5, "minwert", 123.4), 0);
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 5, "maxwert", 456.7), 0);
    ASSERT_EQ(ZEBOVIK3_ParameterSchreiben(1, 5, "mode", -1), 0);
    // Let go before the program starts, because Connect opens COM1 itself.
    ZEBOVIK3_Close(1);

    RunProgram([&] {
        SetCtrlVal(panelHandle, FEHLERLED08, 1); // an error bit shown from before
        SetCtrlVal(panelHandle, LED40, 1);
        ASSERT_TRUE(Connect(5));
        EXPECT_EQ(op::Text(VERBINDEN), "trennen");
        EXPECT_EQ(op::Text(MINWERT), "123.4");
        EXPECT_EQ(op::Text(MAXWERT), "456.7");
        EXPECT_EQ(op::Number(POLARITAET), -1.0);
        EXPECT_EQ(op::Dimmed(START), 0);
        EXPECT_EQ(op::Dimmed(MINWERT), 0);
        EXPECT_EQ(op::LedOn(LED40), 0) << "connecting clears the status LEDs";
        EXPECT_EQ(Shown(), "0");

        // Byte 1 is 0xC0 = 0x80 + 0x40: it lights LED80 and LED40, and with them the result LEDs
        // SCHLECHTLED and GUTLED. Byte 2 is 0x0B = 0x08 + 0x02 + 0x01, one error LED for each bit.
        EXPECT_EQ(sim->Command("status 5 1 0xC0"), "ok status 5 1 0xC0");
        EXPECT_EQ(sim->Command("status 5 2 0x0B"), "ok status 5 2 0x0B");
        // The LEDs change only when a tick has read the device. Ticks come about a second apart,
        // so 2500 ms leaves room for two of them.
        EXPECT_TRUE(WaitFor(
            [] {
                return StatusLit() == std::set<int>{LED40, GUTLED, LED80, SCHLECHTLED};
            },
            2500));
        EXPECT_TRUE(WaitFor(
            [] {
                return ErrorBitsLit() == std::set<int>{FEHLERLED01, FEHLERLED02, FEHLERLED08};
            },
            2500));
        sim->Command("status 5 1 0x00");
        // 0xF4 has every bit but 0x01, 0x02 and 0x08, and 0x08 + 0x02 + 0x01 are the bits with an
        // error LED. So a byte that is far from zero must still leave all three dark.
        sim->Command("status 5 2 0xF4");
        EXPECT_TRUE(WaitFor([] { return StatusLit().empty() && ErrorBitsLit().empty(); }, 2500));

        // Another address during the connection: the polling follows it, and
        // the fields show that device's values, not those read at connect.
        sim->Command("status 2 1 0x12");
        // 0x12 = 0x10 + 0x02, set at address 2 only, so LED10 and LED02 can light only if the
        // ticks now ask that device. Address 5 still reports zero.
        op::Pick(ADRESSE, 2);
        EXPECT_TRUE(WaitFor([] { return StatusLit() == std::set<int>{LED02, LED10}; }, 2500));
        EXPECT_EQ(op::Text(MINWERT), "300.0") << "the values of the device at address 2";

        op::Click(VERBINDEN);
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
        EXPECT_EQ(op::Dimmed(START), 1);
        EXPECT_EQ(HeldPort(), kNoPort);
        // Starts at -1 so that an attribute that could not be read does not pass for a stopped
        // timer.
        int timer = -1;
        GetCtrlAttribute(panelHandle, TIMER, ATTR_ENABLED, &timer);
        EXPECT_EQ(timer, 0);
        EXPECT_EQ(Shown(), "0");

        ASSERT_TRUE(Connect(5)) << "a second connection on the same port";
        op::Click(VERBINDEN);
        EXPECT_EQ(HeldPort(), kNoPort);
    });
}

// The toggle says "trennen" once the connection stands, not while the
// connect still reads the device (here a slow identification: about 2.5 s).
TEST_F(Workflow, TheToggleSaysTrennenOnlyOnceConnected) {
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        ASSERT_EQ(sim->Command("fault 5 slow IDR"), "ok fault 5 slow IDR");
        op::Click(VERBINDEN, false);
        // Without this wait the checks below could run before the connect has begun, when the
        // toggle says "verbinden" anyway, and would prove nothing.
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 1000)) << "no connect ran";
        // Half a second lies well inside the 2.5 s or so of the slow identification, so the texts
        // are read in the middle of the connect.
        Wait(500);
        EXPECT_FALSE(UserInterfaceIdle()) << "the connect still runs";
        EXPECT_EQ(op::Number(VERBINDEN), 1) << "pressed";
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden") << "while it connects";
        // Waits until the connect is through; from here on the panel must show its outcome.
        op::Settle();
        EXPECT_EQ(op::Dimmed(START), 0) << "connected";
        EXPECT_EQ(op::Text(VERBINDEN), "trennen");
        sim->Command("fault 5 none");
        op::Click(VERBINDEN);
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
        // A connect that fails: the toggle never said "trennen".
        op::Pick(ADRESSE, 3);
        op::Click(VERBINDEN, false);
        // The silent address keeps the connect waiting, so the text can be looked at once during
        // the attempt, after 300 ms, and once after it has failed.
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 1000));
        Wait(300);
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
        op::Settle();
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
        EXPECT_EQ(op::Number(VERBINDEN), 0);
    });
}

TEST_F(Workflow, ConnectFailuresLeaveNoConnection) {
    RunProgram([&] {
        // A value no device has, as a marker: if it still stands as "011.0" after the failed
        // connect, the field was left alone.
        SetCtrlVal(panelHandle, MINWERT, 11.0);
        EXPECT_FALSE(Connect(3)); // nobody there
        EXPECT_EQ(Shown(), "403052");
        EXPECT_EQ(op::Text(VERBINDEN), "verbinden");
        EXPECT_EQ(HeldPort(), kNoPort);
        EXPECT_EQ(op::Text(MINWERT), "011.0");
        EXPECT_EQ(op::Dimmed(START), 1);

        // The device answers the lower limit but refuses the upper one.
        SetCtrlVal(panelHandle, MAXWERT, 22.0);
        // Markers again. The lower limit is read and replaces its field with 300.0; the refused
        // H1R ends the reading, so 022.0 and polarity 0 must stay.
        SetCtrlVal(panelHandle, POLARITAET, 0.0);
        EXPECT_EQ(sim->Command("fault 2 nak H1R"), "ok fault 2 nak H1R");
        EXPECT_FALSE(Connect(2));
        EXPECT_EQ(Shown(), "402050");
        EXPECT_EQ(op::Text(MINWERT), "300.0");
        EXPECT_EQ(op::Text(MAXWERT), "022.0");
        EXPECT_EQ(op::Number(POLARITAET), 0.0);
        EXPECT_EQ(HeldPort(), kNoPort);

        op::Pick(PORT, 3); // leads nowhere
        // Address 5 would answer, so this failure comes from the port alone.
        EXPECT_FALSE(Connect(5));
        EXPECT_EQ(Shown(), "100002");
        EXPECT_EQ(op::Text(FEHLERSTRING), "Fehler beim öffnen der seriellen Schnittstelle\n"
                                          "COM3: Gerät nicht vorhanden (Adapter eingesteckt?)");
        EXPECT_EQ(HeldPort(), kNoPort);
    });
}

TEST_F(Workflow, WriteParametersAndStartATest) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Enter(MINWERT, 12.5);
        EXPECT_EQ(Shown(), "0");
        op::Enter(MAXWERT, 456.7);
        op::Pick(POLARITAET, -1.0);
        EXPECT_EQ(Shown(), "0");
        // Asks the simulator and not the panel, so it proves that the entries reached the device
        // and not just the fields.
        EXPECT_NE(sim->Command("show 5").find("minwert=12.5 maxwert=456.7 mode=-1"),
                  std::string::npos)
            << sim->Command("show 5");

        // The next test measures 500, above the upper limit of 456.7, with the polarity at -1:
        // that decides which LEDs light at the end.
        sim->Command("measure 5 500");
        // The condition is never true, so this simply lets events run for 1100 ms. Its result is
        // false by design and is not looked at.
        harness::WaitFor([] { return false; }, 1100); // one tick to light what there is
        op::Click(START);
        EXPECT_EQ(Shown(), "0");
        EXPECT_TRUE(StatusLit().empty()) << "the start clears the result LEDs";
        // The device is still testing and refuses the second start. The code is shown, and the
        // result LEDs stay dark until the first test is over.
        op::Click(START); // while the test runs
        EXPECT_EQ(Shown(), "405021");
        EXPECT_TRUE(StatusLit().empty());
        // Above the upper limit on the negative side: ">GW", "Nicht OK".
        EXPECT_TRUE(WaitFor(
            [] {
                return StatusLit() == std::set<int>{LED08, LED80, SCHLECHTLED};
            },
            3500));
        // The refused start left its code on the display; a tick that reads the device without
        // error puts it back to 0.
        EXPECT_TRUE(WaitFor([] { return Shown() == "0"; }, 1500));
        EXPECT_EQ(ErrorBitsLit(), std::set<int>{FEHLERLED08}) << "min < 25% of full scale";
    });
}

TEST_F(Workflow, PollingShowsFaultsAndRecovers) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("status 5 1 0x40");
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 2500));

        // Set before the status changes, so that no tick in between can read 0x80. GUTLED still
        // lit after 2.2 s, two ticks or so, then shows that a busy answer leaves the LEDs alone.
        sim->Command("fault 5 can"); // busy: no error, the LEDs stay
        sim->Command("status 5 1 0x80");
        Wait(2200);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(op::LedOn(GUTLED), 1);

        sim->Command("fault 5 silent");
        EXPECT_TRUE(WaitFor([] { return Shown() == "403062"; }, 3500));
        // Long enough for at least one more tick: the code must not vanish while the device stays
        // silent, nor may the connection be dropped.
        Wait(1200);
        EXPECT_EQ(Shown(), "403062") << "shown at every tick";
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        sim->Command("fault 5 none");
        // The 0x80 set during the busy phase is read only now, so SCHLECHTLED shows that fresh
        // status arrives and not merely that the error went away.
        EXPECT_TRUE(WaitFor([] { return Shown() == "0" && op::LedOn(SCHLECHTLED) == 1; }, 3500));
    });
}

TEST_F(Workflow, TicksWaitForARunningOperation) {
    RunProgram([&] {
        // Connected first, because only then does the timer run and have ticks falling due during
        // the scan.
        ASSERT_TRUE(Connect(5));
        op::Click(SCANN); // about five seconds on the silent addresses
        // Gives the tick that waited behind the scan time to run before the program ends.
        Wait(300);
    });
    const std::string text = Trace();
    const size_t scanStart = text.find("#1IDR");
    const size_t scanEnd = text.find("#8IDR");
    ASSERT_NE(scanEnd, std::string::npos);
    // Looks for S1R with any address between the first and the last query of the scan: a status
    // read there would mean a tick had cut in.
    EXPECT_EQ(text.substr(scanStart, scanEnd - scanStart).find("S1R"), std::string::npos)
        << "a tick ran inside the scan";
    EXPECT_NE(text.find("#5S1R", scanEnd), std::string::npos) << "the tick due ran afterwards";
}

TEST_F(Workflow, PortSwitchMovesTheConnection) {
    // Stands outside the program run so that the second line exists before the panel opens it and
    // until the program has ended.
    SimProcess second({"--no-pacing", "--device", "5:ZEB-OVIK3-SECOND"});
    second.ServePort(2);
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        // Set on the second simulator only. Both have a device at address 5, so LED02 is what
        // tells that the answers come from the new line.
        second.Command("status 5 1 0x02");
        op::Pick(PORT, 2);
        EXPECT_TRUE(
            WaitFor([] { return HeldPort() == 2 && StatusLit() == std::set<int>{LED02}; }, 2500));
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        op::Enter(MAXWERT, 321.0); // goes out on the new port
        EXPECT_NE(second.Command("show 5").find("maxwert=321.0"), std::string::npos);
        // Opening COM1 here succeeds only if the switch closed it and did not just open COM2
        // beside it.
        EXPECT_EQ(ZEBOVIK3_Open(1), 0) << "COM1 was released";
        ZEBOVIK3_Close(1);
    });
}

TEST_F(Workflow, SimulatorKilledMidConnection) {
    EXPECT_EQ(RunProgram([&] {
                  ASSERT_TRUE(Connect(5));
                  // Ends the simulator while the panel holds its line open, so the next tick meets
                  // a dead line.
                  sim.reset();
                  EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 1; }, 3500));
                  op::Click(SCANN);
                  EXPECT_EQ(Shown(), "0"); // the scan reports no address failure
                  op::Click(IDLESEN);
                  EXPECT_NE(Shown(), "0");
                  // Disconnecting must work without any answer: the port is let go and the error
                  // from the read before is cleared.
                  op::Click(VERBINDEN);
                  EXPECT_EQ(HeldPort(), kNoPort);
                  EXPECT_EQ(Shown(), "0");
              }),
              0);
}

// A limit entered while the line is gone cannot reach the device: the field
// shows what the device last said, marked as not confirmed, never 000.0.
TEST_F(Workflow, ALimitEnteredWhileTheLineIsGoneShowsWhatTheDeviceLastSaid) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        // Goes through while the line still stands, so 123.4 is the last value the device
        // confirmed. The 222.2 entered later must give way to it.
        op::Enter(MINWERT, 123.4);
        sim.reset();
        EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 1; }, 3500));
        op::Enter(MINWERT, 222.2);
        EXPECT_NE(Shown(), "0");
        EXPECT_EQ(op::Text(MINWERT), "123.4");
        // Not touched by this test: the simulator's own upper limit, read at connect, must survive
        // the failed write of the other field.
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
        EXPECT_FALSE(ControlWidget(panelHandle, MINWERT)->toolTip().isEmpty())
            << "not marked as unconfirmed";
        op::Click(VERBINDEN);
    });
}

TEST_F(Workflow, PortHeldByAnotherProgram) {
    // ovik3ctl watching the device holds the port.
    pid_t other = fork();
    // In the child: if ovik3ctl cannot be started, _exit leaves at once without running the test
    // program's own cleanup a second time.
    if (other == 0) {
        execl(OVIK3_CTL_PATH, "ovik3ctl", "--device", sim->Path().c_str(), "watch", "2",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Its first status query in the trace proves that ovik3ctl has the port open. Connecting
    // earlier could get there before it.
    ASSERT_TRUE(WaitFor([&] { return Trace().find("#2S1R") != std::string::npos; }, 3000));
    RunProgram([&] {
        EXPECT_FALSE(Connect(5));
        EXPECT_EQ(Shown(), "100002");
        EXPECT_EQ(HeldPort(), kNoPort);
        kill(other, SIGTERM);
        // Waits for the process to be gone, not just signalled: its hold on the port ends with it
        // at the latest.
        waitpid(other, nullptr, 0);
        EXPECT_TRUE(Connect(5)) << "once the other program let go";
    });
}

} // namespace

// Rules of the scan, the connection and the polling at their edges: what the
// panel keeps and what it clears when a step fails.
namespace {

using namespace workflow;

TEST_F(Workflow, ScanJudgesThePrefixAtTheStartAndForgetsDevicesThatLeft) {
    RunProgram([&] {
        sim->Command("add 3 XZEB-OVIK3-3"); // the prefix, but not at the start
        op::Click(SCANN);
        EXPECT_EQ(op::LedOn(LED3), 1);
        EXPECT_EQ(op::OnColor(LED3), kRed);
        // The field keeps the last of our devices in scan order: 5 comes after 2, and the foreign
        // ones at 3 and 7 do not overwrite it. Once 5 has left, 2 is the last.
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-0005");

        sim->Command("remove 5");
        op::Click(SCANN);
        EXPECT_EQ(op::LedOn(LED5), 0) << "a device that left goes dark";
        EXPECT_EQ(op::LedOn(LED2), 1);
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-SIM-2");

        // A port that cannot be opened: the scan changes nothing on the panel.
        SetCtrlVal(panelHandle, TEXT, "vorher");
        op::Pick(PORT, 4);
        op::Click(SCANN);
        EXPECT_EQ(Shown(), "100002");
        // The picture of the scan before, 5 dark included: a scan that gets no port must not clear
        // the LEDs first and fail afterwards.
        EXPECT_EQ(LitOf({LED1, LED2, LED3, LED4, LED5, LED6, LED7, LED8}),
                  (std::set<int>{LED2, LED3, LED7}));
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-SIM-2");
        EXPECT_EQ(op::Text(TEXT), "vorher");
    });
}

// The status LEDs that are drawn grey.
std::set<int> StatusDimmed() {
    std::set<int> dimmed;
    // Eight LEDs for the bits of byte 1, two for the result and three for the error bits: the 13
    // that the adapter test counts.
    for (int led : {LED01, LED02, LED04, LED08, LED10, LED20, LED40, LED80, GUTLED, SCHLECHTLED,
                    FEHLERLED01, FEHLERLED02, FEHLERLED08})
        if (op::Dimmed(led) == 1)
            dimmed.insert(led);
    return dimmed;
}

// The adapter is pulled out while connected and plugged back under the same
// name: the ticks show the failure meanwhile, the status LEDs grey (they
// show nothing of the device's last answer), then the polling goes on and the
// error display clears, without the operator touching the panel.
TEST_F(Workflow, AnAdapterPluggedBackIsPolledAgainByItself) {
    char dir[] = "/tmp/ovik3-adapter-XXXXXX";
    // mkdtemp writes the real name into dir, which is why dir itself can be handed to rmdir at the
    // end.
    const std::string link = std::string(mkdtemp(dir)) + "/usb-FTDI-if00-port0";
    // The --link gives the line a fixed name. Every start gets a pseudo-terminal of its own, but a
    // second simulator with these arguments is found under the same path, like an adapter plugged
    // back.
    const std::vector<std::string> device = {"--no-pacing", "--test-seconds", "0.2", "--device",
                                             "5",           "--link",         link};
    auto adapter = std::make_unique<SimProcess>(device);
    setenv("OVIK3_COM1", link.c_str(), 1);
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        // Differs from the 700.0 a fresh simulator starts with, so the field can tell later
        // whether the limit was read again or just kept.
        op::Enter(MAXWERT, 650.0);
        EXPECT_EQ(Shown(), "0");
        op::Click(START);
        ASSERT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 4000)) << "no result shown";
        EXPECT_EQ(StatusDimmed(), std::set<int>());
        adapter.reset(); // pulled out: its link goes with it
        EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 1; }, 3000)) << "no failure shown";
        EXPECT_TRUE(WaitFor([] { return StatusDimmed().size() == 13; }, 2000))
            << StatusDimmed().size() << " of 13 status LEDs grey while the line is gone";
        EXPECT_EQ(op::Dimmed(MAXWERT), 0) << "only the LEDs";
        EXPECT_TRUE(WaitFor(
            [] {
                // Zero, not merely found: the tip has to begin with the port's name.
                return ControlWidget(panelHandle, FEHLERSTRING)
                           ->toolTip()
                           .toStdString()
                           .find("COM1: ") == 0;
            },
            2000))
            << ControlWidget(panelHandle, FEHLERSTRING)->toolTip().toStdString();
        // The reason stands under the message too, as an open failure's does.
        const std::string tip = ControlWidget(panelHandle, FEHLERSTRING)->toolTip().toStdString();
        EXPECT_NE(op::Text(FEHLERSTRING).find("\n" + tip), std::string::npos)
            << op::Text(FEHLERSTRING);
        // A new process with the same arguments: same link, but the limits are back at their
        // defaults and there is no test result.
        adapter = std::make_unique<SimProcess>(device);
        EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 0; }, 4000))
            << "the polling did not come back";
        EXPECT_EQ(op::Number(VERBINDEN), 1) << "still connected";
        EXPECT_EQ(StatusDimmed(), std::set<int>()) << "the LEDs follow the device again";
        EXPECT_EQ(op::LedOn(GUTLED), 0) << "a device come back reset reports no result";
        // The device behind it may have been reset: its limits are read
        // again, not believed.
        EXPECT_TRUE(WaitFor([] { return op::Number(MAXWERT) == 700.0; }, 2000))
            << op::Number(MAXWERT);
    });
    // The simulator takes its link away with it, and rmdir removes only an empty directory, so
    // this order matters.
    adapter.reset();
    rmdir(std::string(dir).c_str());
}

// A ser2net of the test's own on 127.0.0.1, in front of a line; stopped
// and started again as a device server is restarted.
class Ser2net {
  public:
    Ser2net(const std::string &kind, const std::string &line) : kind_(kind) {
        // Chosen once for the object's life: Start after Stop listens on the same port, so the
        // address from Url() still holds after a restart.
        port_ = loopback::FreePort();
        char file[] = "/tmp/ovik3-ser2net-XXXXXX";
        // mkstemp creates the file and fills in its name. The descriptor is closed at once because
        // the stream below opens the file by name.
        close(mkstemp(file));
        config_ = file;
        // The kind "rfc2217" puts telnet in front of the TCP port, "socket" leaves it bare. The
        // line runs at 9600 baud, odd parity, 7 data bits, 1 stop bit. The stream is a temporary,
        // closed at the end of the statement, so the file is complete before Start() has ser2net
        // read it.
        std::ofstream(config_) << "%YAML 1.1\n---\nconnection: &panel\n    accepter: "
                               << (kind == "rfc2217" ? "telnet(rfc2217)," : "") << "tcp,127.0.0.1,"
                               << port_ << "\n    connector: serialdev," << line
                               << ",9600o71,local\n";
        Start();
    }
    ~Ser2net() {
        Stop();
        unlink(config_.c_str());
    }
    std::string Url() const { return kind_ + "://127.0.0.1:" + std::to_string(port_); }
    void Start() {
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            // Kept in the foreground by -n and -d: a server that detached would run under another
            // pid than pid_, and Stop() would not reach it.
            execlp("ser2net", "ser2net", "-n", "-d", "-c", config_.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        // Returns once the port accepts connections, so that the caller can connect straight away.
        // It gives up after 100 tries of 50 ms, about 5 s.
        for (int tries = 0; tries < 100 && !loopback::Listening(port_); ++tries)
            usleep(50 * 1000);
    }
    void Stop() {
        // The check matters: kill with -1 would signal every process the user may signal. It also
        // makes a second Stop() harmless, as when the destructor follows a Stop() in the test.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Until the old server has ended its port may still be taken, and the next Start()
            // needs it.
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

  private:
    std::string kind_, config_;
    int port_ = 0;
    // Above 0 while a server started by Start() is to be stopped, -1 otherwise.
    pid_t pid_ = -1;
};

// The panel connected through a device server over each kind of network
// line; the server restarted: the polling resumes without the operator.
TEST_F(Workflow, OverADeviceServerThePollingComesBackAfterARestart) {
    if (std::system("command -v ser2net >/dev/null") != 0)
        GTEST_SKIP() << "ser2net is not installed";
    for (const char *kind : {"rfc2217", "socket"}) {
        SimProcess line({"--no-pacing", "--device", "5"});
        // Declared after the line it serves, so it is destroyed first and the server stops before
        // its line goes.
        Ser2net server(kind, line.Path());
        setenv("OVIK3_COM1", server.Url().c_str(), 1);
        RunProgram([&] {
            ASSERT_TRUE(Connect(5)) << kind;
            server.Stop();
            EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 1; }, 3000))
                << kind << ": no failure shown";
            // Under the message, why: the server's words, in German.
            EXPECT_TRUE(WaitFor(
                [] {
                    return op::Text(FEHLERSTRING)
                               .find("\nCOM1: Ger\u00e4teserver nicht erreichbar (Verbindung "
                                     "abgelehnt)") != std::string::npos;
                },
                3000))
                << kind << ": " << op::Text(FEHLERSTRING);
            // Only the server comes back; nothing on the panel is touched, so the error LED can go
            // dark only through the ticks opening the port anew.
            server.Start();
            EXPECT_TRUE(WaitFor([] { return op::LedOn(FEHLERLED) == 0; }, 5000))
                << kind << ": the polling did not come back: " << op::Text(FEHLERSTRING);
            EXPECT_EQ(op::Number(VERBINDEN), 1);
        });
    }
}

TEST_F(Workflow, APortThatDoesNotOpenSaysWhyOnTheErrorDisplay) {
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        op::Pick(PORT, 3);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "100002");
        // Both displays of the error carry the same tip, so the reason is found whichever one the
        // mouse is on.
        for (int display : {FEHLERSTRING, FEHLERNUMMER})
            EXPECT_EQ(
                ControlWidget(panelHandle, display)->toolTip().toStdString(),
                "COM3: /nonexistent/ovik3-com3: Gerät nicht vorhanden (Adapter eingesteckt?)");
        op::Pick(PORT, 1);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0");
        // A success takes the old reason away; otherwise the tip would go on blaming COM3.
        EXPECT_EQ(ControlWidget(panelHandle, FEHLERSTRING)->toolTip().toStdString(), "");
    });
}

// Why a port did not open, in German under the message and, with the
// device or the settings file's place, as the display's tip: a table of the
// kinds of reason.
TEST_F(Workflow, WhyAPortDidNotOpenIsSaidInGerman) {
    char dir[] = "/tmp/ovik3-conf-XXXXXX";
    const std::string config = mkdtemp(dir), file = config + "/ovik3/ovik3.conf";
    mkdir((config + "/ovik3").c_str(), 0755);
    // A key that is not known, one letter short of "results". It is the file's first line, hence
    // the ":1:" in the tip expected below.
    std::ofstream(file) << "result = /srv/ovik3\n";
    // Opened once for the case of the held port. An flock belongs to the open file description, so
    // a lock taken through this descriptor also shuts out the panel's own open, although both are
    // in one process. O_NOCTTY keeps the line from becoming the controlling terminal.
    const int holder = open(sim->Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // A device server that is not there: nothing listens on the port.
    const std::string server = "rfc2217://127.0.0.1:" + std::to_string(loopback::FreePort());
    const struct {
        const char *what;
        int port;
        std::function<void()> before, after;
        std::string second, tip; // the tip: "" as the second line
    } cases[] = {
        {"a settings fault", 1, [&] { setenv("XDG_CONFIG_HOME", config.c_str(), 1); },
         [] { setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1); },
         "COM1: Fehler in der Einstellungsdatei",
         "COM1: Fehler in der Einstellungsdatei: " + file +
             ":1: unbekannter Schl\u00fcssel \u00bbresult\u00ab (COM1 bis COM8, trace, "
             "results, station, broker, broker_user, "
             "broker_password_file, broker_cafile, witness_key, dut, plans oder plan_edit)"},
        {"a device that is not there", 3, [] {}, [] {},
         "COM3: Ger\u00e4t nicht vorhanden (Adapter eingesteckt?)",
         "COM3: /nonexistent/ovik3-com3: Ger\u00e4t nicht vorhanden (Adapter eingesteckt?)"},
        {"a port another program holds", 1, [&] { flock(holder, LOCK_EX | LOCK_NB); },
         [&] { flock(holder, LOCK_UN); }, "COM1: von einem anderen Programm belegt",
         "COM1: " + sim->Path() + ": von einem anderen Programm belegt"},
        {"a device server that refuses", 4, [&] { setenv("OVIK3_COM4", server.c_str(), 1); },
         [] { setenv("OVIK3_COM4", "/nonexistent/ovik3-com4", 1); },
         "COM4: Ger\u00e4teserver nicht erreichbar (Verbindung abgelehnt)",
         "COM4: " + server + ": Ger\u00e4teserver nicht erreichbar (Verbindung abgelehnt)"},
    };
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        for (const auto &c : cases) {
            // The fault has to be in place before the click, which opens the port. after() undoes
            // it at the end of each round, and as the checks between are EXPECTs, a failed one
            // does not skip that.
            c.before();
            op::Pick(PORT, c.port);
            op::Click(IDLESEN);
            EXPECT_EQ(Shown(), "100002") << c.what;
            EXPECT_EQ(op::Text(FEHLERSTRING),
                      "Fehler beim \u00f6ffnen der seriellen Schnittstelle\n" + c.second)
                << c.what;
            for (int display : {FEHLERSTRING, FEHLERNUMMER})
                EXPECT_EQ(ControlWidget(panelHandle, display)->toolTip().toStdString(), c.tip)
                    << c.what;
            c.after();
        }
        // With every fault undone COM1 must open again: no reason may stick from one attempt to
        // the next.
        op::Pick(PORT, 1);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0");
    });
    close(holder);
    std::system(("rm -rf " + config).c_str());
}

// A typo in a key only the forwarder reads stops no port of the panel.
TEST_F(Workflow, AFaultInTheBrokersKeyOpensEveryPort) {
    char dir[] = "/tmp/ovik3-conf-XXXXXX";
    const std::string config = mkdtemp(dir);
    mkdir((config + "/ovik3").c_str(), 0755);
    // The fault sits in the broker's line alone, yet the file is still read when COM1 is opened.
    // Identifying the device shows that the line works in full.
    std::ofstream(config + "/ovik3/ovik3.conf") << "broker = http://x\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-0005");
    });
    // Back to a directory that does not exist, so that later tests find no settings file of this
    // one.
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    std::system(("rm -rf " + config).c_str());
}

TEST_F(Workflow, ALogThatCannotBeWrittenIsSaidOnce) {
    char dir[] = "/tmp/ovik3-conf-XXXXXX";
    const std::string config = mkdtemp(dir);
    mkdir((config + "/ovik3").c_str(), 0755);
    std::ofstream(config + "/ovik3/ovik3.conf") << "trace = " << config << "\n"; // a directory
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        // Pressed twice on purpose: each read uses the line and would write to the log, so a
        // message per attempt would show up as two popups.
        op::Click(IDLESEN);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0") << "the program goes on";
    });
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    std::system(("rm -rf " + config).c_str());
    // Must hold before the entry at 0 is read below.
    ASSERT_EQ(harness::Popups().size(), 1u) << "once";
    EXPECT_EQ(harness::Popups()[0].first, "Leitungsprotokoll");
    EXPECT_EQ(harness::Popups()[0].second,
              "Das Leitungsprotokoll kann nicht geschrieben werden:\n" + config +
                  ": ist ein Ordner\nDas Programm arbeitet ohne Protokoll weiter.");
}

TEST_F(Workflow, SecondStatusReadFailingUpdatesByteOneOnly) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("status 5 2 0x01");
        EXPECT_TRUE(WaitFor([] { return ErrorBitsLit() == std::set<int>{FEHLERLED01}; }, 2500));

        // Busy on byte 2 only: byte 1 follows, byte 2 stays, no error shown.
        sim->Command("fault 5 can S2R");
        sim->Command("status 5 1 0x40");
        // Would light FEHLERLED02 if it were read. FEHLERLED01 still standing alone shows that the
        // old byte 2 was kept and not cleared.
        sim->Command("status 5 2 0x02");
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 2500));
        // GUTLED lights after the first of a tick's two reads. Settling lets the second one finish
        // before its effect is judged.
        op::Settle();
        EXPECT_EQ(ErrorBitsLit(), std::set<int>{FEHLERLED01});
        EXPECT_EQ(Shown(), "0");

        // Refused on byte 2: the same, with the code shown.
        sim->Command("fault 5 nak S2R");
        sim->Command("status 5 1 0x80");
        // The refusal of byte 2 puts its code on the display, but SCHLECHTLED below must still
        // follow byte 1, which was read before it.
        EXPECT_TRUE(WaitFor([] { return Shown() == "402060"; }, 2500));
        EXPECT_TRUE(WaitFor([] { return op::LedOn(SCHLECHTLED) == 1; }, 2500));
        EXPECT_EQ(ErrorBitsLit(), std::set<int>{FEHLERLED01});
    });
}

TEST_F(Workflow, FailedConnectClearsTheStatusLedsButNotTheErrorBits) {
    RunProgram([&] {
        SetCtrlVal(panelHandle, LED01, 1);
        SetCtrlVal(panelHandle, GUTLED, 1);
        SetCtrlVal(panelHandle, FEHLERLED02, 1);
        SetCtrlVal(panelHandle, FEHLERLED08, 1);
        EXPECT_FALSE(Connect(3));
        // LED01 and GUTLED were lit by hand above and are cleared although the connect fails. The
        // two error LEDs stay, as no status was read that could replace them.
        EXPECT_TRUE(StatusLit().empty());
        EXPECT_EQ(ErrorBitsLit(), (std::set<int>{FEHLERLED02, FEHLERLED08}));
    });
}

TEST_F(Workflow, PortSwitchedToOneThatCannotOpenShowsItEveryTickUntilMended) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Pick(PORT, 6); // leads nowhere
        EXPECT_TRUE(WaitFor([] { return Shown() == "100002"; }, 2500));
        // Wiped by hand, so that the code seen next can only come from a new tick and not from the
        // one before.
        SetCtrlVal(panelHandle, FEHLERNUMMER, 0);
        EXPECT_TRUE(WaitFor([] { return Shown() == "100002"; }, 2500)) << "again next tick";
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        // Back on a port that opens, without pressing the toggle: the ticks take the connection up
        // again by themselves.
        op::Pick(PORT, 1);
        EXPECT_TRUE(WaitFor([] { return Shown() == "0" && HeldPort() == 1; }, 2500));
    });
}

TEST_F(Workflow, TimerThatCannotBeSwitchedIsReportedByPopup) {
    RunProgram([&] {
        // From here on switching the timer fails, both when connecting and when disconnecting.
        FailTimerSwitching(true);
        op::Pick(ADRESSE, 5);
        op::Click(VERBINDEN);
        EXPECT_EQ(op::Number(VERBINDEN), 1) << "the toggle stays on";
        EXPECT_EQ(op::Dimmed(START), 1);
        // The connect did not come about, as START is still grey, so the port it opened on the way
        // must be closed again although the toggle stays on.
        EXPECT_EQ(HeldPort(), kNoPort);
        EXPECT_EQ(Shown(), "0");
        op::Click(VERBINDEN);
        EXPECT_EQ(Shown(), "0");
        // Undone before the program ends, so that the failure does not reach past this test.
        FailTimerSwitching(false);
    });
    // Compared as a whole: exactly two messages in this order for the two presses. Their texts are
    // the same, so only the number in the title tells them apart.
    EXPECT_EQ(harness::Popups(), (std::vector<std::pair<std::string, std::string>>{
                                     {"Fehler #8101", "Timer konnte nicht angesprochen werden"},
                                     {"Fehler #8102", "Timer konnte nicht angesprochen werden"},
                                 }));
}

TEST_F(Workflow, PortNamedInTheSettingsFileIsTheOneThePanelOpens) {
    char dir[] = "/tmp/ovik3-config-XXXXXX";
    const std::string config = mkdtemp(dir);
    mkdir((config + "/ovik3").c_str(), 0755);
    const std::string file = config + "/ovik3/ovik3.conf";
    std::ofstream(file) << "# the stand\nCOM3 = " << sim->Path() << "\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Taken out of the environment so that the COM3 line in the file decides which device is
    // opened.
    unsetenv("OVIK3_COM3");
    RunProgram([&] {
        op::Pick(PORT, 3);
        EXPECT_TRUE(Connect(5));
        EXPECT_EQ(HeldPort(), 3);
        // Disconnects first, so that the next Connect has to open the port, and read the file,
        // anew.
        op::Click(VERBINDEN);
        // A line that cannot be read: the port does not open.
        std::ofstream(file, std::ios::app) << "COM3 /dev/ttyUSB0\n";
        // The good COM3 line still stands in the file. The added one has no "=", and that one
        // faulty line is enough to keep the port shut.
        EXPECT_FALSE(Connect(5));
        EXPECT_EQ(Shown(), "100002");
    });
    // Puts the variable and the settings directory back to places that do not exist, so that later
    // tests see neither this file nor a COM3 that opens.
    setenv("OVIK3_COM3", "/nonexistent/ovik3-com3", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    // From the inside out: rmdir takes only empty directories.
    std::remove(file.c_str());
    rmdir((config + "/ovik3").c_str());
    rmdir(config.c_str());
}

} // namespace
