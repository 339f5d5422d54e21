// The operator's input while the program waits on the line: every commit is
// carried out once, in order, after the running callback; nothing is lost and
// nothing is invented. A slow device (its status read answered after 1.5 s)
// keeps each tick busy.
#include "ovik3com.h"
#include "userint_testing.h"
#include "workflow_fixture.h"

#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace workflow;

class BusyLine : public Workflow {
  protected:
    // Connects to 5 and makes its ticks slow; returns once a tick is running.
    static void ConnectSlow(SimProcess &device) {
        ASSERT_TRUE(Connect(5));
        ASSERT_EQ(device.Command("fault 5 slow S1R"), "ok fault 5 slow S1R");
        ASSERT_TRUE(WaitFor([] { return !UserInterfaceIdle(); }, 2500)) << "no tick came";
    }
    size_t Count(const std::string &what) {
        const std::string text = Trace();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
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
        const QPoint up(spin->width() - 4, spin->height() / 4);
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
        op::Click(SCANN, false); // about five seconds on the silent addresses
        ASSERT_TRUE(WaitFor([] { return !op::Text(TEXT).empty(); }, 2000));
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
                  harness::ClosedByBody();
              }),
              0);
    EXPECT_NE(Trace().find("#8IDR"), std::string::npos) << "the scan ran to its end";
    EXPECT_EQ(comPort, kNoPort);
    EXPECT_EQ(ZEBOVIK3_Open(1), 0) << "the port was released";
    ZEBOVIK3_Close(1);
}

TEST_F(BusyLine, RefusedValueCanBeSentAgain) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        sim->Command("fault 5 nak H1W");
        op::Enter(MAXWERT, 456.7);
        EXPECT_EQ(Shown(), "402040");
        EXPECT_EQ(op::Text(MAXWERT), "456.7") << "the refused value stays entered";
        sim->Command("fault 5 none");
        op::Enter(MAXWERT, 456.7); // the same value, Enter again
        EXPECT_EQ(Shown(), "0");
        EXPECT_NE(sim->Command("show 5").find("maxwert=456.7"), std::string::npos);

        // The slide, released on the position it already shows.
        sim->Command("fault 5 can M1W");
        op::Pick(POLARITAET, 0.0);
        EXPECT_EQ(Shown(), "405041");
        EXPECT_EQ(op::Number(POLARITAET), 0.0);
        sim->Command("fault 5 none");
        QSlider *slider = Slider(POLARITAET);
        slider->setSliderDown(true);
        slider->setSliderDown(false);
        op::Settle();
        EXPECT_EQ(Shown(), "0");
        EXPECT_NE(sim->Command("show 5").find("mode=0"), std::string::npos);
    });
    EXPECT_EQ(Count("rx #5H1W456.7<CR>"), 2u);
    EXPECT_EQ(Count("rx #5M1W0<CR>"), 2u);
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

} // namespace
