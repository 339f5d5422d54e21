// A restless operator: a few hundred random actions at random moments while
// the devices turn slow or silent at random. Whatever the queue carries out
// later must be what the operator did at the time, and whatever the fields
// show at each settle what the devices said, read back from the simulator's
// trace. Each run prints its seed; OVIK3_SEED repeats one, and a seed that
// once failed stays in the fixed list.
#include "platform/ui/qt/userint_testing_qt.h"
#include "tests/support/workflow_fixture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <regex>
#include <set>

namespace {

using namespace workflow;

// A write or a start as the operator committed it, with the panel it saw.
struct Commit {
    std::string command; // "L1W", "H1W", "M1W", "DF1"
    int address = 0;
    int port = 0;
    std::string value; // as the frame carries it
};

std::string Frame(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

class RandomOperator : public Workflow {
  protected:
    void Act(std::mt19937 &random) {
        auto pick = [&random](int n) { return static_cast<int>(random() % n); };
        const int address = static_cast<int>(op::Number(ADRESSE));
        const int port = static_cast<int>(op::Number(PORT));
        auto record = [&](const char *command, std::string value) {
            commits.push_back({command, address, port, std::move(value)});
        };
        const int limit = pick(2) ? MINWERT : MAXWERT;
        const char *limitCommand = limit == MINWERT ? "L1W" : "H1W";
        const bool usable = op::Dimmed(START) == 0; // the operating group
        switch (pick(23)) {
        case 0:
        case 1:
        case 2: { // types a value, with a comma or a point
            if (!usable)
                break;
            const double value = pick(10000) / 10.0;
            std::string typed = Frame(value, 1);
            if (pick(2))
                typed[typed.find('.')] = ',';
            auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, limit));
            spin->setFocus();
            spin->selectAll();
            const size_t made = commits.size();
            QTest::keyClicks(spin, QString::fromStdString(typed));
            QTest::keyClick(spin, Qt::Key_Return);
            // Enter on the value shown commits it again (no new value to see).
            if (commits.size() == made)
                record(limitCommand, Frame(op::Number(limit), 1));
            break;
        }
        case 3:
        case 4:
        case 5: { // an arrow, clicked or held
            if (!usable)
                break;
            QWidget *spin = ControlWidget(panelHandle, limit);
            const QPoint at(spin->width() - 4,
                            pick(2) ? spin->height() / 4 : spin->height() * 3 / 4);
            // Every step is a commit, recorded as it is made (WatchLimits).
            QTest::mousePress(spin, Qt::LeftButton, {}, at);
            QTest::mouseRelease(spin, Qt::LeftButton, {}, at, pick(2) ? 50 : 700);
            break;
        }
        case 6: { // the slide
            if (!usable)
                break;
            const double mode = pick(3) - 1.0;
            if (op::Number(POLARITAET) != mode) {
                op::Pick(POLARITAET, mode, false);
                record("M1W", Frame(mode, 0));
            }
            break;
        }
        case 7:
        case 8:
            if (usable) {
                op::Click(START, false);
                record("DF1", "");
            }
            break;
        case 9:
            op::Click(VERBINDEN, false);
            break;
        case 10:
        case 11:
        case 12: // back to work: connected again to one of ours
            if (op::Number(VERBINDEN) == 0) {
                op::Pick(PORT, 1, false);
                op::Pick(ADRESSE, pick(3) ? 5 : 2, false);
                op::Click(VERBINDEN, false);
            }
            break;
        case 13: {
            const int addresses[] = {2, 5, 5, 3};
            op::Pick(ADRESSE, addresses[pick(4)], false);
            break;
        }
        case 14:
            op::Pick(PORT, pick(3) ? 1 : 2, false); // COM2 leads nowhere
            break;
        case 15:
            op::Click(pick(3) ? IDLESEN : SCANN, false);
            break;
        case 16: { // the wheel over a field, the slide or the port, without the focus
            const int controls[] = {MINWERT, MAXWERT, POLARITAET, PORT};
            QWidget *w = ControlWidget(panelHandle, controls[pick(4)]);
            ControlWidget(panelHandle, VERBINDEN)->setFocus();
            if (auto *slider = w->findChild<QSlider *>())
                w = slider;
            const QPoint middle(w->width() / 2, w->height() / 2);
            QWheelEvent wheel(middle, w->mapToGlobal(middle), QPoint(),
                              QPoint(0, pick(2) ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &wheel);
            break;
        }
        case 17: { // half a value typed, another window, then Escape
            if (!usable)
                break;
            auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, limit));
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(pick(1000)));
            QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(spin, &away);
            QTest::keyClick(spin, Qt::Key_Escape);
            break;
        }
        case 18: { // trennen, verbinden and a limit typed at once
            if (!usable)
                break;
            op::Click(VERBINDEN, false);
            op::Click(VERBINDEN, false);
            const double value = pick(10000) / 10.0;
            auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, limit));
            spin->setFocus();
            spin->selectAll();
            const size_t made = commits.size();
            QTest::keyClicks(spin, QString::fromStdString(Frame(value, 1)));
            QTest::keyClick(spin, Qt::Key_Return);
            if (commits.size() == made)
                record(limitCommand, Frame(op::Number(limit), 1));
            break;
        }
        default: { // the devices
            const char *faults[] = {"none", "none", "none", "slow", "slow", "silent"};
            sim->Command(std::string("fault ") + (pick(2) ? "2 " : "5 ") + faults[pick(6)]);
            break;
        }
        }
    }

    // One frame on the line and the device's reply, as the simulator's trace
    // shows them. The simulator keeps its replies in order, so a frame sent
    // while a late reply is still to come gets that late reply first: such a
    // frame is "behind" it, and what the program took for its answer is not
    // the reply beside it. Where a late reply reaches the line within a few
    // milliseconds of a frame, which came first is not sure.
    struct Exchange {
        int address = 0;
        std::string command; // "L1W", "H1R", "DF1", ...
        std::string value;   // a write's value as the frame carries it
        std::string reply;   // as the device sent it, "" for none
        bool late = false;   // the reply came after the program's time-out
        bool behind = false;
        bool sure = true;
    };

    static constexpr double kLateSeconds = 1.5; // the simulator's slow reply

    std::vector<Exchange> Exchanges() {
        const std::regex frame(R"(^\s*([0-9.]+) rx #(\d)([A-Z0-9]{3})([-0-9.]*)<CR>)");
        const std::regex reply(R"(^\s*([0-9.]+) tx (\(late\) )?(.*)$)");
        std::vector<Exchange> exchanges;
        double lateUntil = 0; // when the last late reply reaches the line
        // Only this seed's part: the seeds of one test share a simulator.
        std::istringstream lines(Trace().substr(traceFrom));
        std::smatch m;
        bool open = false; // the last exchange waits for its reply line
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m, frame)) {
                const double at = std::stod(m[1]);
                Exchange e;
                e.address = std::stoi(m[2]);
                e.command = m[3];
                e.value = m[4];
                e.behind = lateUntil > at + 0.02;
                e.sure = std::abs(lateUntil - at) > 0.02;
                exchanges.push_back(e);
                open = true;
                continue;
            }
            if (open && std::regex_search(line, m, reply)) {
                Exchange &e = exchanges.back();
                e.reply = m[3];
                e.late = m[2].matched;
                if (e.late)
                    lateUntil = std::max(lateUntil, std::stod(m[1]) + kLateSeconds);
            }
            open = false;
        }
        return exchanges;
    }

    // The one rule of both checks: a write the device acknowledged in time,
    // with no late reply before it, is what the program saw acknowledged.
    static bool AcknowledgedInTime(const Exchange &e) {
        return e.reply == "<ACK>" && !e.late && !e.behind;
    }

    // The commits of one command to one device, in order, with what was
    // sent of them marked: for a failure's message.
    std::string Committed(int address, const std::string &command) const {
        std::string list;
        for (const Commit &c : commits)
            if (c.address == address && c.command == command)
                list += (c.port == 1 ? "" : "COM" + std::to_string(c.port) + ":") + c.value + " ";
        return list;
    }

    // Each write and start on the line, checked against what was committed,
    // and what each device holds against its last write it acknowledged.
    void CheckTrace() {
        const std::vector<Exchange> exchanges = Exchanges();
        std::map<std::pair<int, std::string>, size_t> next; // per device and command
        std::map<std::pair<int, std::string>, std::string> lastAcked;
        std::set<std::pair<int, std::string>> unsure;
        for (const Exchange &e : exchanges) {
            if (e.command != "L1W" && e.command != "H1W" && e.command != "M1W" &&
                e.command != "DF1")
                continue;
            const auto key = std::make_pair(e.address, e.command);
            // The next commit to that device, in the order made, on COM1.
            size_t i = next[key];
            while (i < commits.size() &&
                   !(commits[i].address == e.address && commits[i].command == e.command &&
                     commits[i].port == 1 && commits[i].value == e.value))
                ++i;
            ASSERT_LT(i, commits.size()) << "#" << e.address << e.command << e.value
                                         << ": not committed for that device and port, "
                                            "or out of order; committed: "
                                         << Committed(e.address, e.command);
            next[key] = i + 1;
            // The device holds a value it acknowledged, late or not.
            if (e.reply == "<ACK>")
                lastAcked[key] = e.value;
        }
        size_t carried = 0;
        for (const auto &entry : next)
            carried += entry.second > 0 ? 1 : 0;
        std::printf("%zu commits; writes and starts reached %zu device and command pairs\n",
                    commits.size(), carried);
        for (const auto &[key, value] : lastAcked) {
            const std::string name = key.second == "L1W"   ? "minwert="
                                     : key.second == "H1W" ? "maxwert="
                                     : key.second == "M1W" ? "mode="
                                                           : "";
            if (name.empty())
                continue;
            EXPECT_NE(sim->Command("show " + std::to_string(key.first)).find(name + value),
                      std::string::npos)
                << key.second << " to " << key.first;
        }
    }

    // Every input shows what the program last learnt from a device for it:
    // the last value read (at a connect, or after a write whose answer was
    // unclear) or acknowledged in time, whichever came last. A field is not
    // judged where that exchange's order against a late reply is not sure.
    // Returns false when the program was not idle throughout (the check is
    // to be made again after the next settle).
    bool CheckInputsShowWhatTheDevicesSaid(const char *when) {
        const std::vector<Exchange> exchanges = Exchanges();
        const double shown[] = {op::Number(MINWERT), op::Number(MAXWERT), op::Number(POLARITAET)};
        const int connected = static_cast<int>(op::Number(VERBINDEN)), usable = op::Dimmed(START);
        // A callback that began meanwhile may have read what the fields do
        // not show yet: its settings wait for this thread.
        if (!UserInterfaceIdle())
            return false;
        struct Known {
            double value = 0;
            bool known = false, sure = true;
        };
        std::map<char, Known> known; // by the parameter's letter
        for (const Exchange &e : exchanges) {
            if (e.command.size() != 3 || e.command[1] != '1' ||
                std::string("LHM").find(e.command[0]) == std::string::npos)
                continue;
            const char letter = e.command[0];
            Known &k = known[letter];
            std::smatch value;
            const std::regex readAnswer(std::string("^<ACK>#") + std::to_string(e.address) +
                                        letter + R"(1R([-0-9.]+)<CR>$)");
            if (e.command[2] == 'W' && AcknowledgedInTime(e))
                k = {std::stod(e.value), true, e.sure};
            else if (e.command[2] == 'R' && !e.late && !e.behind &&
                     std::regex_match(e.reply, value, readAnswer))
                k = {std::stod(value[1]), true, e.sure};
            else if (!e.sure)
                k.sure = false;
        }
        const char letters[] = {'L', 'H', 'M'};
        for (int i = 0; i < 3; ++i) {
            const Known &k = known[letters[i]];
            if (k.known && k.sure) {
                EXPECT_NEAR(shown[i], k.value, 1e-9) << when << ": the field of " << letters[i]
                                                     << " does not show what the device said";
            }
        }
        // The toggle tells whether a connection stands (its port may be one
        // that cannot be opened: COM2 leads nowhere).
        EXPECT_EQ(connected, usable == 0 ? 1 : 0)
            << when << ": the toggle and the connection disagree";
        return true;
    }

    // Settles, then checks the inputs; again if a tick began meanwhile.
    void SettleAndCheckInputs(const char *when) {
        for (int tries = 0; tries < 10; ++tries) {
            ASSERT_TRUE(op::Settle()) << "the queue ran dry";
            if (CheckInputsShowWhatTheDevicesSaid(when))
                return;
        }
        ADD_FAILURE() << when << ": the program never stayed idle long enough to check";
    }

    // The inputs are checked at every settle: every kSettleEvery actions and
    // at the end.
    static constexpr int kSettleEvery = 50;

    // A limit's new value is a commit whenever and however the operator
    // makes it (typed, an arrow clicked or held, the wheel): each is recorded
    // as it is made, with the address and port shown then. The program's own
    // settings change no value the operator sees commit (they are silent).
    std::vector<QMetaObject::Connection> WatchLimits() {
        std::vector<QMetaObject::Connection> watching;
        for (const auto &[control, command] :
             {std::pair{MINWERT, "L1W"}, std::pair{MAXWERT, "H1W"}}) {
            auto *spin = qobject_cast<QDoubleSpinBox *>(ControlWidget(panelHandle, control));
            watching.push_back(QObject::connect(
                spin, &QDoubleSpinBox::valueChanged, [this, cmd = command](double v) {
                    commits.push_back({cmd, static_cast<int>(op::Number(ADRESSE)),
                                       static_cast<int>(op::Number(PORT)), Frame(v, 1)});
                }));
        }
        return watching;
    }

    void RunSeed(unsigned seed, int actions) {
        traceFrom = Trace().size();
        std::printf("seed %u (repeat with OVIK3_SEED=%u)\n", seed, seed);
        std::fflush(stdout);
        std::mt19937 random(seed);
        // A seed before may have ended with a start: the device tests for a
        // second and answers CAN meanwhile, and the connect would fail.
        Wait(1100);
        EXPECT_EQ(RunProgram([&] {
                      ASSERT_TRUE(Connect(5));
                      const auto watching = WatchLimits();
                      for (int i = 0; i < actions && !::testing::Test::HasFatalFailure(); ++i) {
                          Act(random);
                          Wait(static_cast<int>(random() % 120));
                          // The devices answer again first, as at the end: a queue
                          // of writes to a silent device (each waits a late
                          // window, times out and is read back) drains slowly.
                          if ((i + 1) % kSettleEvery == 0) {
                              sim->Command("fault 2 none");
                              sim->Command("fault 5 none");
                              SettleAndCheckInputs("after a settle");
                          }
                      }
                      sim->Command("fault 2 none");
                      sim->Command("fault 5 none");
                      SettleAndCheckInputs("at the end");
                      for (const auto &connection : watching)
                          QObject::disconnect(connection);
                      // Still answering.
                      op::Pick(PORT, 1);
                      op::Click(IDLESEN);
                      EXPECT_FALSE(op::Text(FEHLERNUMMER).empty());
                  }),
                  0);
        CheckTrace();
    }

    std::vector<Commit> commits;
    size_t traceFrom = 0; // where this seed's part of the trace begins
};

// OVIK3_SEED repeats a seed; OVIK3_SEEDS=N runs N seeds from the clock.
TEST_F(RandomOperator, WhatIsCarriedOutIsWhatWasCommitted) {
    const char *asked = std::getenv("OVIK3_SEED");
    const char *many = std::getenv("OVIK3_SEEDS");
    const int runs = many && *many ? std::max(1, std::atoi(many)) : 1;
    unsigned seed = asked && *asked ? static_cast<unsigned>(std::strtoul(asked, nullptr, 10))
                                    : static_cast<unsigned>(std::time(nullptr));
    for (int run = 0; run < runs && !HasFatalFailure(); ++run, ++seed) {
        commits.clear();
        RunSeed(seed, 200);
    }
}

// Seeds that once showed a fault (2: a step sent to the address picked after
// it; 1797419170: a Minwert shown that the device had not taken).
TEST_F(RandomOperator, SeedsThatOnceFailed) {
    for (unsigned seed : {2u, 1797419170u}) {
        commits.clear();
        RunSeed(seed, 200);
    }
}

} // namespace
