// Rules of the scan, the connection and the polling at their edges: what the
// panel keeps and what it clears when a step fails.
#include "ZEB_errorV3.h"
#include "userint_testing.h"
#include "workflow_fixture.h"
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace workflow;

TEST_F(Workflow, ScanJudgesThePrefixAtTheStartAndForgetsDevicesThatLeft) {
    RunProgram([&] {
        sim->Command("add 3 XZEB-OVIK3-3"); // the prefix, but not at the start
        op::Click(SCANN);
        EXPECT_EQ(op::LedOn(LED3), 1);
        EXPECT_EQ(op::OnColor(LED3), kRed);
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
        EXPECT_EQ(LitOf({LED1, LED2, LED3, LED4, LED5, LED6, LED7, LED8}),
                  (std::set<int>{LED2, LED3, LED7}));
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-SIM-2");
        EXPECT_EQ(op::Text(TEXT), "vorher");
    });
}

TEST_F(Workflow, APortThatDoesNotOpenSaysWhyOnTheErrorDisplay) {
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        op::Pick(PORT, 3);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "100002");
        for (int display : {FEHLERSTRING, FEHLERNUMMER})
            EXPECT_EQ(ControlWidget(panelHandle, display)->toolTip().toStdString(),
                      "COM3: /nonexistent/ovik3-com3: no such device");
        op::Pick(PORT, 1);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(ControlWidget(panelHandle, FEHLERSTRING)->toolTip().toStdString(), "");
    });
}

TEST_F(Workflow, ALogThatCannotBeWrittenIsSaidOnce) {
    char dir[] = "/tmp/ovik3-conf-XXXXXX";
    const std::string config = mkdtemp(dir);
    mkdir((config + "/ovik3").c_str(), 0755);
    std::ofstream(config + "/ovik3/ovik3.conf") << "trace = " << config << "\n"; // a directory
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    RunProgram([&] {
        op::Pick(ADRESSE, 5);
        op::Click(IDLESEN);
        op::Click(IDLESEN);
        EXPECT_EQ(Shown(), "0") << "the program goes on";
    });
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    std::system(("rm -rf " + config).c_str());
    ASSERT_EQ(harness::Popups().size(), 1u) << "once";
    EXPECT_EQ(harness::Popups()[0].first, "Leitungsprotokoll");
    EXPECT_EQ(harness::Popups()[0].second,
              "Das Leitungsprotokoll kann nicht geschrieben werden:\n" + config +
                  ": Is a directory\nDas Programm arbeitet ohne Protokoll weiter.");
}

TEST_F(Workflow, SecondStatusReadFailingUpdatesByteOneOnly) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("status 5 2 0x01");
        EXPECT_TRUE(WaitFor([] { return ErrorBitsLit() == std::set<int>{FEHLERLED01}; }, 2500));

        // Busy on byte 2 only: byte 1 follows, byte 2 stays, no error shown.
        sim->Command("fault 5 can S2R");
        sim->Command("status 5 1 0x40");
        sim->Command("status 5 2 0x02");
        EXPECT_TRUE(WaitFor([] { return op::LedOn(GUTLED) == 1; }, 2500));
        op::Settle();
        EXPECT_EQ(ErrorBitsLit(), std::set<int>{FEHLERLED01});
        EXPECT_EQ(Shown(), "0");

        // Refused on byte 2: the same, with the code shown.
        sim->Command("fault 5 nak S2R");
        sim->Command("status 5 1 0x80");
        EXPECT_TRUE(WaitFor([] { return Shown() == "402060"; }, 2500));
        EXPECT_TRUE(WaitFor([] { return op::LedOn(SCHLECHTLED) == 1; }, 2500));
        EXPECT_EQ(ErrorBitsLit(), std::set<int>{FEHLERLED01});
    });
}

TEST(Catalogue, BusyClassBoundaries) {
    // The tick treats exactly the codes of class -405 as no error.
    for (int code : {-405000, -405061, -405999})
        EXPECT_EQ(ZEB_Fehlerklasse(code), -405) << code;
    EXPECT_EQ(ZEB_Fehlerklasse(-404999), -404);
    EXPECT_EQ(ZEB_Fehlerklasse(-406000), -406);
}

TEST_F(Workflow, FailedConnectClearsTheStatusLedsButNotTheErrorBits) {
    RunProgram([&] {
        SetCtrlVal(panelHandle, LED01, 1);
        SetCtrlVal(panelHandle, GUTLED, 1);
        SetCtrlVal(panelHandle, FEHLERLED02, 1);
        SetCtrlVal(panelHandle, FEHLERLED08, 1);
        EXPECT_FALSE(Connect(3));
        EXPECT_TRUE(StatusLit().empty());
        EXPECT_EQ(ErrorBitsLit(), (std::set<int>{FEHLERLED02, FEHLERLED08}));
    });
}

TEST_F(Workflow, PortSwitchedToOneThatCannotOpenShowsItEveryTickUntilMended) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Pick(PORT, 6); // leads nowhere
        EXPECT_TRUE(WaitFor([] { return Shown() == "100002"; }, 2500));
        SetCtrlVal(panelHandle, FEHLERNUMMER, 0);
        EXPECT_TRUE(WaitFor([] { return Shown() == "100002"; }, 2500)) << "again next tick";
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        op::Pick(PORT, 1);
        EXPECT_TRUE(WaitFor([] { return Shown() == "0" && HeldPort() == 1; }, 2500));
    });
}

TEST_F(Workflow, TimerThatCannotBeSwitchedIsReportedByPopup) {
    RunProgram([&] {
        FailTimerSwitching(true);
        op::Pick(ADRESSE, 5);
        op::Click(VERBINDEN);
        EXPECT_EQ(op::Number(VERBINDEN), 1) << "the toggle stays on";
        EXPECT_EQ(op::Dimmed(START), 1);
        EXPECT_EQ(HeldPort(), kNoPort);
        EXPECT_EQ(Shown(), "0");
        op::Click(VERBINDEN);
        EXPECT_EQ(Shown(), "0");
        FailTimerSwitching(false);
    });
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
    unsetenv("OVIK3_COM3");
    RunProgram([&] {
        op::Pick(PORT, 3);
        EXPECT_TRUE(Connect(5));
        EXPECT_EQ(HeldPort(), 3);
        op::Click(VERBINDEN);
        // A line that cannot be read: the port does not open.
        std::ofstream(file, std::ios::app) << "COM3 /dev/ttyUSB0\n";
        EXPECT_FALSE(Connect(5));
        EXPECT_EQ(Shown(), "100002");
    });
    setenv("OVIK3_COM3", "/nonexistent/ovik3-com3", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent/ovik3-config", 1);
    std::remove(file.c_str());
    rmdir((config + "/ovik3").c_str());
    rmdir(config.c_str());
}

} // namespace
