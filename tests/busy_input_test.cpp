// The operator's input while the program waits on the line: every commit is
// carried out once, in order, after the running callback; nothing is lost and
// nothing is invented. A slow device (its status read answered after 1.5 s)
// keeps each tick busy.
#include "driver/ovik3com.h"
#include "platform/text/typed_number.h"
#include "platform/ui/panel_rules.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "tests/support/workflow_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace workflow;

class BusyLine : public Workflow {
  protected:
    void LateStatusAnswerThenARefusedLimit(bool readId, double value);
    // Connects to 5 and makes its ticks slow; returns once a tick is running.
    static void ConnectSlow(SimProcess &device) {
        ASSERT_TRUE(Connect(5));
        ASSERT_EQ(device.Command("fault 5 slow S1R"), "ok fault 5 slow S1R");
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 2500)) << "no tick came";
    }
    // Seconds into the trace of its lines that hold the text.
    std::vector<double> Times(const std::string &what) {
        std::vector<double> times;
        std::istringstream lines(Trace());
        for (std::string line; std::getline(lines, line);)
            if (line.find(what) != std::string::npos)
                times.push_back(std::atof(line.c_str()));
        return times;
    }
};

QSlider *Slider(int control) {
    return ControlWidget(panelHandle, control)->findChild<QSlider *>();
}

// The upper limit's frame to device 5 as the simulator's trace shows it.
std::string MaxwertFrame(double value) {
    char frame[40];
    std::snprintf(frame, sizeof frame, "rx #5H1W%.1f<CR>", value);
    return frame;
}

// Where the up arrow of a numeric field is.
QPoint UpArrow(QWidget *spin) {
    return QPoint(spin->width() - 4, spin->height() / 4);
}

// Starts a scan and returns once it waits on the line (about five seconds of
// silent addresses follow).
void ScanUnderway() {
    op::Click(SCANN, false);
    ASSERT_TRUE(WaitFor([] { return !op::Text(TEXT).empty(); }, 2000));
}

// Types the text into a numeric field as the operator would and presses Enter.
void TypeAndEnter(int control, const char *text) {
    auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, control));
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Return);
}

TEST_F(BusyLine, StartPressedBeforeAndReleasedDuringATick) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        auto *start = static_cast<QPushButton *>(ControlWidget(panelHandle, START));
        ASSERT_EQ(sim->Command("fault 5 slow S1R"), "ok fault 5 slow S1R");
        ASSERT_TRUE(WaitFor([] { return UserInterfaceIdle(); }, 2500));
        QTest::mousePress(start, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 2500)) << "no tick came";
        QTest::mouseRelease(start, Qt::LeftButton);
        EXPECT_FALSE(start->isDown()) << "the button is drawn released at once";
        sim->Command("fault 5 none");
        op::Settle();
        EXPECT_EQ(Shown(), "0");
    });
    EXPECT_EQ(Count("rx #5DF1<CR>"), 1u);
}

TEST_F(BusyLine, SlideReleasedDuringATick) {
    RunProgram([&] {
        ConnectSlow(*sim);
        QSlider *slider = Slider(POLARITAET);
        // Dragged from "pos" to "neg" while the tick waits, released there.
        slider->setSliderDown(true);
        slider->setSliderPosition(slider->minimum());
        slider->setSliderDown(false);
        EXPECT_EQ(op::Number(POLARITAET), -1.0) << "value and position agree at once";
        op::Settle();
        EXPECT_EQ(slider->sliderPosition(), slider->value());
        EXPECT_EQ(op::Number(POLARITAET), -1.0);
        EXPECT_NE(sim->Command("show 5").find("mode=-1"), std::string::npos);
    });
    EXPECT_EQ(Count("rx #5M1W-1<CR>"), 1u);
}

TEST_F(BusyLine, ArrowClickAcrossATickStopsWhenReleased) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ASSERT_EQ(sim->Command("fault 5 slow S1R"), "ok fault 5 slow S1R");
        QWidget *spin = ControlWidget(panelHandle, MAXWERT);
        const QPoint up = UpArrow(spin);
        ASSERT_TRUE(WaitFor([] { return UserInterfaceIdle(); }, 2500));
        QTest::mousePress(spin, Qt::LeftButton, {}, up);
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 2500)) << "no tick came";
        QTest::mouseRelease(spin, Qt::LeftButton, {}, up, 250);
        const double released = op::Number(MAXWERT);
        EXPECT_GT(released, 700.0) << "the click stepped the field";
        Wait(1500);
        EXPECT_EQ(op::Number(MAXWERT), released) << "the field stopped when released";
        op::Settle();
        char held[32];
        std::snprintf(held, sizeof held, "maxwert=%.1f", released);
        EXPECT_NE(sim->Command("show 5").find(held), std::string::npos)
            << sim->Command("show 5") << " against " << held;
    });
}

TEST_F(BusyLine, ValueCommittedByLeavingTheFieldDuringAScanGoesOutAfterIt) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ScanUnderway();
        // Focus moves only within the active window (on a real display too).
        PanelWidget(panelHandle)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(panelHandle)));
        auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, MAXWERT));
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "432.1");
        ControlWidget(panelHandle, MINWERT)->setFocus(); // leaving the field commits
        EXPECT_EQ(op::Number(MAXWERT), 432.1);
        // The operator sees that the program is busy.
        EXPECT_TRUE(WaitFor(
            [] { return PanelWidget(panelHandle)->cursor().shape() == Qt::WaitCursor; }, 1000));
        op::Settle();
        EXPECT_TRUE(WaitFor(
            [] { return PanelWidget(panelHandle)->cursor().shape() == Qt::ArrowCursor; }, 1000));
        EXPECT_EQ(Shown(), "0");
        EXPECT_NE(sim->Command("show 5").find("maxwert=432.1"), std::string::npos);
    });
    const std::string text = Trace();
    const size_t scanEnd = text.find("#8IDR");
    ASSERT_NE(scanEnd, std::string::npos);
    EXPECT_NE(text.find("#5H1W432.1<CR>", scanEnd), std::string::npos) << "sent after the scan";
}

TEST_F(BusyLine, CloseDuringAScanEndsTheProgramAfterIt) {
    EXPECT_EQ(RunProgram([&] {
                  ASSERT_TRUE(Connect(5));
                  op::Click(SCANN, false);
                  Wait(300);
                  op::ClosePanel(); // once
                  // Said at once, not when the scan is over.
                  EXPECT_NE(PanelWidget(panelHandle)
                                ->windowTitle()
                                .toStdString()
                                .find("wird geschlossen, sobald die laufende Aktion fertig ist"),
                            std::string::npos)
                      << PanelWidget(panelHandle)->windowTitle().toStdString();
                  harness::ClosedByBody();
              }),
              0);
    EXPECT_NE(Trace().find("#8IDR"), std::string::npos) << "the scan ran to its end";
    EXPECT_EQ(comPort, kNoPort);
    EXPECT_EQ(ZEBOVIK3_Open(1), 0) << "the port was released";
    ZEBOVIK3_Close(1);
}

// A value the device refused leaves the field showing what the device holds;
// the operator can enter it again, and Enter (or the slide released where it
// stands) sends the value shown once more.
TEST_F(BusyLine, RefusedValueGoesBackAndCanBeSentAgain) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        // Past the second after the open in which a write waits for late
        // answers: the refusals below are shown before the next tick.
        Wait(1100);
        sim->Command("fault 5 nak H1W");
        op::Enter(MAXWERT, 456.7);
        EXPECT_EQ(Shown(), "402040");
        EXPECT_EQ(op::Text(MAXWERT), "700.0") << "what the device holds";
        sim->Command("fault 5 none");
        op::Enter(MAXWERT, 456.7); // entered again
        EXPECT_EQ(Shown(), "0");
        EXPECT_EQ(op::Text(MAXWERT), "456.7");
        op::Enter(MAXWERT, 456.7); // Enter on the value shown
        EXPECT_NE(sim->Command("show 5").find("maxwert=456.7"), std::string::npos);

        // The slide: back to "pos" when refused, sent again where it stands.
        sim->Command("fault 5 can M1W");
        op::Pick(POLARITAET, 0.0);
        EXPECT_EQ(Shown(), "405041");
        EXPECT_EQ(op::Number(POLARITAET), 1.0);
        sim->Command("fault 5 none");
        QSlider *slider = Slider(POLARITAET);
        slider->setSliderDown(true);
        slider->setSliderDown(false);
        op::Settle();
        EXPECT_EQ(Shown(), "0");
        EXPECT_NE(sim->Command("show 5").find("mode=1"), std::string::npos);

        op::Click(VERBINDEN); // trennen: the fields keep what the device holds
        EXPECT_EQ(op::Text(MAXWERT), "456.7");
        EXPECT_EQ(op::Number(POLARITAET), 1.0);
    });
    EXPECT_EQ(Count("rx #5H1W456.7<CR>"), 3u);
    EXPECT_EQ(Count("rx #5M1W0<CR>"), 1u);
    EXPECT_EQ(Count("rx #5M1W1<CR>"), 1u);
}

// The device answers a status read half a second after the time-out; while
// that answer is on its way the operator enters a limit the device refuses,
// after reading the identification if asked. The display shows the refusal,
// the fields the device's values.
void BusyLine::LateStatusAnswerThenARefusedLimit(bool readId, double value) {
    SimProcess &device = *sim;
    std::vector<double> shown;
    RunProgram([&] {
        RecordShownNumbers(panelHandle, FEHLERNUMMER, &shown);
        ASSERT_TRUE(Connect(5));
        const size_t polls = Count("rx #5S1R");
        device.Command("fault 5 slow S1R");
        ASSERT_TRUE(WaitFor([&] { return Count("rx #5S1R") > polls; }, 2500));
        device.Command("fault 5 nak H1W"); // the slow answer is on its way
        if (readId)
            op::Click(IDLESEN, false);
        op::Enter(MAXWERT, value, false);
        op::Settle();
        if (readId) {
            EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-0005");
        }
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
        EXPECT_NE(device.Command("show 5").find("maxwert=700.0"), std::string::npos);
        op::Click(VERBINDEN); // trennen
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
        RecordShownNumbers(panelHandle, FEHLERNUMMER, nullptr);
    });
    EXPECT_NE(std::find(shown.begin(), shown.end(), 402040.0), shown.end())
        << "the refusal was shown";
    EXPECT_EQ(Count(MaxwertFrame(value)), 1u);
}

// Its late ACK is not taken for the write's.
TEST_F(BusyLine, LateAnswerIsNoAcknowledgementOfTheNextWrite) {
    LateStatusAnswerThenARefusedLimit(false, 450.0);
}

// Neither the late status answer nor the identification's own answer passes
// for another command's: not for the identification, not for the write's.
TEST_F(BusyLine, ALateAnswerIsNeitherTheIdentificationNorTheNextAcknowledgement) {
    LateStatusAnswerThenARefusedLimit(true, 456.7);
}

// A write goes unanswered and the next one of the same input is taken, while
// the window's thread is busy: what the first one's callback puts back or
// reads does not cover the value the device took.
TEST_F(BusyLine, WhatAFailedWriteShowsDoesNotCoverTheNextWriteTheDeviceTook) {
    const struct {
        int control;
        double lost, taken;
        const char *held;
    } cases[] = {{MINWERT, 121.1, 222.2, "minwert=222.2"},
                 {MAXWERT, 621.1, 622.2, "maxwert=622.2"},
                 {POLARITAET, 0.0, -1.0, "mode=-1"}};
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        for (const auto &c : cases) {
            ASSERT_TRUE(WaitFor([] { return UserInterfaceIdle(); }, 2500));
            sim->Command("fault 5 silent");
            const size_t frames = Count(" rx #5");
            c.control == POLARITAET ? op::Pick(c.control, c.lost, false)
                                    : op::Enter(c.control, c.lost, false);
            ASSERT_TRUE(WaitFor([&] { return Count(" rx #5") > frames; }, 2500));
            sim->Command("fault 5 none");
            c.control == POLARITAET ? op::Pick(c.control, c.taken, false)
                                    : op::Enter(c.control, c.taken, false);
            harness::HoldWindowThread(1500);
            op::Settle();
            EXPECT_EQ(op::Number(c.control), c.taken) << c.held;
            EXPECT_NE(sim->Command("show 5").find(c.held), std::string::npos) << c.held;
        }
    });
}

// The fields show the values of the device at the address picked: another
// address picked while connected brings that device's values before its
// status, and a write there does not leave the others of the device before.
TEST_F(BusyLine, TheFieldsShowTheDeviceAtTheAddressPicked) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(2));
        op::Enter(MINWERT, 111.1);
        op::Click(VERBINDEN); // trennen
        ASSERT_TRUE(Connect(5));
        EXPECT_EQ(op::Text(MINWERT), "300.0");
        op::Pick(ADRESSE, 2, false);
        ASSERT_TRUE(WaitFor([] { return op::Text(MINWERT) == "111.1"; }, 3000))
            << "the fields kept device 5's values";
        EXPECT_EQ(op::Text(IDSTRING), "ZEB-OVIK3-SIM-2") << "the identification is read too";
        op::Pick(ADRESSE, 5, false);
        op::Enter(MAXWERT, 650.0);
        EXPECT_EQ(op::Text(MINWERT), "300.0");
        EXPECT_EQ(op::Text(MAXWERT), "650.0");
    });
}

// A value the program reads for a field while the operator types in it waits
// beside it: the typing stays as typed, and Enter sends what was typed. The
// read-back of a write that went unanswered, and the values of another
// address picked while connected; Escape, or leaving the field with nothing
// taken, shows the value read.
TEST_F(BusyLine, TypingAcrossAReadBackOrAnAddressChangeSendsWhatWasTyped) {
    auto spin = [] {
        return qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, MAXWERT));
    };
    auto type = [&](const char *text) {
        spin()->setFocus();
        spin()->selectAll();
        QTest::keyClicks(spin(), text);
    };
    RunProgram([&] {
        // Leaving a field moves the focus only in the active window on a
        // real display.
        PanelWidget(panelHandle)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(panelHandle)));
        ASSERT_TRUE(Connect(2));
        op::Enter(MAXWERT, 654.3);
        op::Click(VERBINDEN); // trennen
        ASSERT_TRUE(Connect(5));
        Wait(1100); // past the open's late-answer window

        // The lower limit's write goes unanswered; its read-back comes while
        // the operator types.
        sim->Command("fault 5 silent L1W");
        const size_t readBacks = Count("rx #5H1R");
        op::Enter(MINWERT, 111.1, false);
        type("45.6");
        ASSERT_TRUE(WaitFor([&] { return Count("rx #5H1R") > readBacks; }, 4000));
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "45.6") << "rewritten under the cursor";
        QTest::keyClicks(spin(), "7");
        QTest::keyClick(spin(), Qt::Key_Return);
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "045.7");
        sim->Command("fault 5 none");

        // Another address picked while typing: its values wait beside the field.
        type("12.3");
        const size_t reads = Count("rx #2H1R");
        op::Pick(ADRESSE, 2, false);
        ASSERT_TRUE(WaitFor([&] { return Count("rx #2H1R") > reads; }, 4000));
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "12.3");
        QTest::keyClick(spin(), Qt::Key_Escape);
        EXPECT_EQ(op::Text(MAXWERT), "654.3") << "what device 2 holds";
        type("12.5");
        QTest::keyClick(spin(), Qt::Key_Return);
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "012.5");

        // Text that is no number, left for another control: the value read shows.
        op::Pick(ADRESSE, 5, false);
        type("x");
        op::Settle();
        Wait(1500); // a tick reads device 5's values
        op::Settle();
        ControlWidget(panelHandle, START)->setFocus();
        EXPECT_EQ(op::Text(MAXWERT), "045.7");
    });
    EXPECT_EQ(Count("rx #5H1W45.7<CR>"), 1u);
    EXPECT_EQ(Count("rx #2H1W12.5<CR>"), 1u);
    EXPECT_EQ(Count("H1W"), 3u) << "654.3, 45.7 and 12.5 only";
}

// What the operator entered after a commit that waits is not overwritten by
// that commit's callback: a connect queued behind a scan reads the device's
// limits, yet the limit typed after it is what the field shows and the device
// gets.
TEST_F(BusyLine, QueuedConnectDoesNotOverwriteALimitEnteredAfterIt) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ScanUnderway();
        op::Click(VERBINDEN, false); // trennen
        op::Click(VERBINDEN, false); // verbinden
        op::Enter(MAXWERT, 450.0, false);
        op::Settle();
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        EXPECT_EQ(op::Text(MAXWERT), "450.0");
        EXPECT_NE(sim->Command("show 5").find("maxwert=450.0"), std::string::npos);
    });
}

// A failed connect queued behind a scan does not turn the toggle off over the
// operator's later clicks: the toggle ends as the operator left it, and one
// click ends the connection.
TEST_F(BusyLine, FailedQueuedConnectLeavesTheOperatorsLaterClicks) {
    RunProgram([&] {
        ScanUnderway();
        op::Pick(ADRESSE, 3, false); // nothing there
        op::Click(VERBINDEN, false);
        op::Click(VERBINDEN, false);
        op::Pick(ADRESSE, 5, false);
        op::Click(VERBINDEN, false);
        op::Settle();
        EXPECT_EQ(op::Number(VERBINDEN), 1);
        EXPECT_NE(HeldPort(), kNoPort);
        EXPECT_TRUE(WaitFor([&] { return Count("rx #5S1R") > 0; }, 2500)) << "polled";
        op::Click(VERBINDEN);
        EXPECT_EQ(op::Number(VERBINDEN), 0);
        EXPECT_EQ(HeldPort(), kNoPort);
    });
}

// A limit entered, then dimmed by a disconnect queued before it: it is never
// sent, and the field shows again what the device holds.
TEST_F(BusyLine, CommitOfADimmedFieldShowsWhatTheDeviceHolds) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ScanUnderway();
        op::Click(VERBINDEN, false); // trennen
        op::Enter(MAXWERT, 321.0, false);
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
    });
    EXPECT_EQ(Count("H1W"), 0u);
}

TEST_F(BusyLine, CommitsDuringATickRunInTheOrderMade) {
    RunProgram([&] {
        ConnectSlow(*sim);
        op::Enter(MINWERT, 111.1, false);
        op::Enter(MAXWERT, 222.2, false);
        op::Enter(MINWERT, 100.0, false);
        op::Settle();
        EXPECT_NE(sim->Command("show 5").find("minwert=100.0 maxwert=222.2"), std::string::npos);
    });
    const std::string text = Trace();
    const size_t first = text.find("#5L1W111.1"), second = text.find("#5H1W222.2"),
                 third = text.find("#5L1W100.0");
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(BusyLine, TicksComeOneIntervalAfterTheEndOfTheLast) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        Wait(4300);
    });
    const std::vector<double> starts = Times("rx #5S1R"), ends = Times("tx <ACK>#5S2R");
    ASSERT_GE(starts.size(), 4u);
    for (size_t i = 1; i < starts.size() && i <= ends.size(); ++i) {
        const double gap = starts[i] - ends[i - 1];
        EXPECT_GE(gap, 0.99) << "tick " << i << " came early";
        EXPECT_LT(gap, 1.5) << "tick " << i;
    }
}

// What the queue carries out later is what the operator did at the time: the
// device and port shown at the commit, never a dimmed control, no backlog.

TEST_F(BusyLine, CommitsGoToTheDeviceAndPortShownWhenTheyWereMade) {
    double stepped = 0;
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ScanUnderway();
        QWidget *spin = ControlWidget(panelHandle, MAXWERT);
        QTest::mouseClick(spin, Qt::LeftButton, {}, UpArrow(spin));
        stepped = op::Number(MAXWERT);
        op::Click(START, false);
        // Then another device on another port (one that leads nowhere).
        op::Pick(ADRESSE, 2, false);
        op::Pick(PORT, 3, false);
        op::Settle();
        EXPECT_TRUE(WaitFor([] { return Shown() == "100002"; }, 2500))
            << "the ticks follow the panel as it stands now";
    });
    EXPECT_EQ(Count(MaxwertFrame(stepped)), 1u);
    EXPECT_EQ(Count("rx #5DF1<CR>"), 1u);
    EXPECT_EQ(Count("rx #2H1W"), 0u);
    EXPECT_EQ(Count("rx #2DF1"), 0u);
}

TEST_F(BusyLine, CommitsOfControlsDimmedMeanwhileDoNothing) {
    RunProgram([&] {
        ConnectSlow(*sim);
        op::Click(VERBINDEN, false); // "trennen"
        op::Click(START, false);
        op::Enter(MAXWERT, 321.0, false);
        op::Settle();
        EXPECT_EQ(op::Number(VERBINDEN), 0);
        EXPECT_EQ(op::Dimmed(START), 1);
        EXPECT_EQ(HeldPort(), kNoPort) << "nothing opened the port again";
        EXPECT_EQ(Shown(), "0");
    });
    EXPECT_EQ(Count("DF1"), 0u);
    EXPECT_EQ(Count("H1W"), 0u);
}

TEST_F(BusyLine, ArrowHeldThroughAScanSendsWhereTheFieldEnds) {
    double ended = 0;
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        ScanUnderway();
        QWidget *spin = ControlWidget(panelHandle, MAXWERT);
        QTest::mousePress(spin, Qt::LeftButton, {}, UpArrow(spin));
        Wait(2500);
        QTest::mouseRelease(spin, Qt::LeftButton, {}, UpArrow(spin));
        ended = op::Number(MAXWERT);
        EXPECT_GT(ended, 710.0) << "the arrow stepped on while held";
        op::Settle();
        EXPECT_EQ(op::Number(MAXWERT), ended);
    });
    EXPECT_EQ(Count("H1W"), 1u);
    EXPECT_EQ(Count(MaxwertFrame(ended)), 1u);
}

TEST_F(BusyLine, LimitsTakeADecimalCommaOrPointAndNothingElse) {
    const struct {
        const char *typed;
        const char *sent;  // null: nothing
        const char *shown; // then: what the field shows, rounded as the frame's value
    } cases[] = {
        {"12,5", "#5L1W12.5<CR>", "012.5"},
        {"12.5", "#5L1W12.5<CR>", "012.5"},
        {" 7,25 ", "#5L1W7.3<CR>", "007.3"},
        {"0,15", "#5L1W0.2<CR>", "000.2"},
        {"12,5,0", nullptr, nullptr},
        {"1.000,5", nullptr, nullptr},
        {"abc", nullptr, nullptr},
        {"2000", nullptr, nullptr},
        {"-5", nullptr, nullptr},
        {"999,96", nullptr, nullptr},
    };
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        for (const auto &c : cases) {
            const std::string before = op::Text(MINWERT);
            const size_t writes = Count("L1W"), sent = c.sent ? Count(c.sent) : 0;
            TypeAndEnter(MINWERT, c.typed);
            op::Settle();
            if (c.sent) {
                EXPECT_EQ(op::Text(MINWERT), c.shown) << c.typed;
                EXPECT_EQ(Count(c.sent), sent + 1) << c.typed;
                EXPECT_EQ(Count("L1W"), writes + 1) << c.typed;
            } else {
                EXPECT_EQ(op::Text(MINWERT), before) << c.typed << ": the field stays";
                EXPECT_EQ(Count("L1W"), writes) << c.typed << ": nothing is sent";
            }
            // A number beyond the range is refused with a word beside the field.
            double number = 0;
            if (ReadNumber(c.typed, &number) && !c.sent) {
                EXPECT_EQ(QToolTip::text().toStdString(),
                          "Erlaubt sind 0,0 bis 999,9. Nichts gesendet.")
                    << c.typed;
                QToolTip::hideText();
            }
            sim->Command("fault 5 none");
            op::Enter(MINWERT, 1.0); // the next case starts from another value
        }
    });
}

// The refusal mark under a numeric field: shown, and with which words.
std::string RefusalShown(int control) {
    for (auto *mark : PanelWidget(panelHandle)->findChildren<QLabel *>())
        if (mark->isVisible() && mark->text() == ui::kRefusalWords &&
            mark->geometry().center().x() ==
                ControlWidget(panelHandle, control)->geometry().center().x())
            return mark->text().toStdString();
    return "";
}

// Types the text into a numeric field, as the operator would, and goes on
// with Tab.
void TypeAndTab(int control, const char *text) {
    auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, control));
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab);
}

// A number beyond the range is refused however it is committed, and the
// refusal stays in sight until the field's next commit: a tip hidden by the
// next click is not enough. A click that ends such an entry does nothing
// else: START does not start the test with the limit the device still holds.
TEST_F(BusyLine, ARefusedLimitIsSeenForTabAndForAClick) {
    RunProgram([&] {
        // Tab and a click move the focus only in the active window on a real
        // display.
        PanelWidget(panelHandle)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(panelHandle)));
        ASSERT_TRUE(Connect(5));
        op::Enter(MAXWERT, 650.5);
        const size_t writes = Count("H1W");
        TypeAndTab(MAXWERT, "1200");
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "650.5");
        EXPECT_EQ(RefusalShown(MAXWERT), "Nichts gesendet") << "after Tab";
        EXPECT_EQ(RefusalShown(MINWERT), "") << "only under its own field";
        QToolTip::hideText();
        Wait(1500); // ticks come and go; the mark stays
        EXPECT_EQ(RefusalShown(MAXWERT), "Nichts gesendet");
        op::Enter(MAXWERT, 640.0);
        EXPECT_EQ(RefusalShown(MAXWERT), "") << "the next commit ends it";
        EXPECT_EQ(Count("H1W"), writes + 1);

        // Typed, then START clicked.
        auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, MAXWERT));
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "1200");
        op::Click(START);
        EXPECT_EQ(op::Text(MAXWERT), "640.0");
        EXPECT_EQ(RefusalShown(MAXWERT), "Nichts gesendet") << "after a click";
        EXPECT_EQ(Count("DF1"), 0u) << "the click that ended the refused entry started nothing";
        op::Click(START);
        EXPECT_EQ(Count("DF1"), 1u) << "the next click starts";
        EXPECT_EQ(Count("H1W"), writes + 1) << "1200 never went out";
        BedienelementeAusgrauen(1);
        EXPECT_EQ(RefusalShown(MAXWERT), "") << "a dimmed field shows none";
    });
}

TEST_F(BusyLine, EventsMadeWhileNoLoopRunsAreNotCarriedOutLater) {
    RunProgram([&] { ASSERT_TRUE(Connect(5)); });
    // The panel of that run is still there, out of sight: a click on it now
    // reaches no loop, and the next run does not replay it.
    static_cast<QPushButton *>(ControlWidget(panelHandle, START))->click();
    RunProgram([&] { Wait(300); });
    EXPECT_EQ(Count("DF1"), 0u);
}

// Connects while switching the timer fails, so that a real message box opens;
// the program is asked to end 0.3 s later, while the box is up, and the
// operator answers the box 0.5 s after that. True when the box was still up
// then.
bool BoxAnsweredAfterEndAsked(const std::function<void()> &askToEnd) {
    bool stillShown = false;
    SetPopupSink(nullptr); // a real message box
    FailTimerSwitching(true);
    op::Pick(ADRESSE, 5);
    QTimer::singleShot(300, askToEnd);
    QTimer::singleShot(800, [&stillShown] {
        QWidget *box = QApplication::activeModalWidget();
        stillShown = box && box->isVisible();
        if (box)
            QTest::keyClick(box, Qt::Key_Return);
    });
    op::Click(VERBINDEN, false);
    Wait(1200);
    FailTimerSwitching(false);
    op::Settle();
    return stillShown;
}

TEST_F(BusyLine, ProgramEndsOnlyOnceAnOpenMessageIsAnswered) {
    bool stillShown = false;
    EXPECT_EQ(RunProgram([&] {
                  stillShown = BoxAnsweredAfterEndAsked([] { QCoreApplication::exit(0); });
              }),
              0);
    EXPECT_TRUE(stillShown) << "the box waited for its answer";
}

// A close of the panel that reaches the program while a message box is open
// waits for the box: the program ends once the box is answered, not before.
// (The window manager's close button of a window behind an open box is not
// passed on at all, on Linux by Qt, on Windows as the window is disabled.)
TEST_F(BusyLine, CloseAskedWhileAMessageBoxIsOpenEndsTheProgramAfterIt) {
    bool boxStillOpen = false, endedAfterIt = false;
    EXPECT_EQ(RunProgram([&] {
                  boxStillOpen = BoxAnsweredAfterEndAsked(
                      [] { PanelWidget(panelHandle)->windowHandle()->close(); });
                  op::Click(VERBINDEN); // the loop has ended: this reaches no callback
                  op::Click(VERBINDEN);
                  endedAfterIt = HeldPort() == kNoPort;
                  harness::ClosedByBody();
              }),
              0);
    EXPECT_TRUE(boxStillOpen) << "the close did not take the box with it";
    EXPECT_TRUE(endedAfterIt) << "the close was lost";
}

} // namespace

namespace {

using namespace workflow;

// Only a commit reaches a device: a wheel turned while passing over the panel,
// or another window activated while a limit is half typed, sends nothing.
class OnlyCommits : public Workflow {};

// A wheel notch over the middle of the control.
void Wheel(QWidget *control, int notches) {
    const QPoint middle(control->width() / 2, control->height() / 2);
    QWheelEvent wheel(middle, control->mapToGlobal(middle), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &wheel);
}

TEST_F(OnlyCommits, WheelChangesOnlyTheControlWithTheFocus) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        PanelWidget(panelHandle)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWidget(panelHandle)));
        ControlWidget(panelHandle, START)->setFocus();
        Wheel(ControlWidget(panelHandle, MAXWERT), 1);
        Wheel(ControlWidget(panelHandle, PORT), -1);
        Wheel(Slider(POLARITAET), 1);
        Wheel(Slider(POLARITAET), -1);
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
        EXPECT_EQ(op::Number(POLARITAET), 1.0);
        EXPECT_EQ(op::Number(PORT), 1);
        // With the focus, a notch steps as an arrow does, and is sent.
        ControlWidget(panelHandle, MAXWERT)->setFocus();
        Wheel(ControlWidget(panelHandle, MAXWERT), 1);
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "701.0");
    });
    EXPECT_EQ(Count("M1W"), 0u);
    EXPECT_EQ(Count("H1W"), 1u);
    EXPECT_EQ(Count("rx #5H1W701.0<CR>"), 1u);
}

TEST_F(OnlyCommits, LeavingTheWindowIsNoCommitAndEscapeUndoesTheTyping) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        QWidget *panel = PanelWidget(panelHandle);
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, MAXWERT));
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "45");
        QWidget other;
        other.setWindowTitle("another program");
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        op::Settle();
        Wait(300);
        EXPECT_EQ(op::Text(MAXWERT), "45") << "the typed text waits";
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        QTest::keyClick(spin, Qt::Key_Escape);
        EXPECT_EQ(op::Text(MAXWERT), "700.0");
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "45");
        QTest::keyClick(spin, Qt::Key_Tab); // a commit
        op::Settle();
        EXPECT_EQ(op::Text(MAXWERT), "045.0");
    });
    EXPECT_EQ(Count("H1W"), 1u);
    EXPECT_EQ(Count("rx #5H1W45.0<CR>"), 1u);
}

} // namespace
