// A restless operator: a few hundred random actions at random moments while
// the devices turn slow or silent at random, or are reset or swapped. Whatever
// the queue carries out later must be what the operator did at the time (a
// value typed across a tick included), whatever the fields show at each
// settle what the devices said (read back from the simulator's trace) and
// what they hold (asked of the simulator), and every start's record what its
// device held when the start reached it. Each run prints its seed;
// OVIK3_SEED repeats one, and a seed that once failed stays in the fixed list.
#include "platform/ui/qt/userint_testing_qt.h"
#include "tests/support/workflow_fixture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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

// A word "name=value" of the simulator's description of a device ("show").
std::string Word(const std::string &description, const std::string &name) {
    const size_t at = description.find(" " + name + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 2;
    return description.substr(from, description.find(' ', from) - from);
}

// Whether the field says that its value is not confirmed by the device: a
// tip beside it tells the operator why (no tip says anything else there).
bool Marked(int control) {
    return !ControlWidget(panelHandle, control)->toolTip().isEmpty();
}

class RandomOperator : public Workflow {
  protected:
    // Every test's records go to a journal of its own.
    void SetUp() override {
        Workflow::SetUp();
        char dir[] = "/tmp/ovik3-results-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        results = dir;
        setenv("OVIK3_RESULTS", results.c_str(), 1);
    }
    void TearDown() override {
        setenv("OVIK3_RESULTS", "", 1);
        std::filesystem::remove_all(results);
        Workflow::TearDown();
    }

    // A device switched off (silent) and on again some seconds later, with
    // its defaults: reset, or another device in its place (swapped). It comes
    // back only once the program has asked it something meanwhile (a missed
    // tick, a write, a scan): a device reset unasked is nothing a program can
    // see. Otherwise, at the settle, it just answers again as it was.
    struct PowerCycle {
        std::string id; // the identification it comes back with
        size_t traceAt; // where its silence begins in the trace
        std::chrono::steady_clock::time_point since;
    };
    static constexpr auto kCycleOff = std::chrono::seconds(3);

    // Whether the program has sent the device anything since it went silent.
    bool Asked(int address, const PowerCycle &cycle) {
        return Trace().find("rx #" + std::to_string(address), cycle.traceAt) != std::string::npos;
    }
    void SwitchOff(int address, bool swap) {
        if (cycling.count(address))
            return;
        std::string id = Word(sim->Command("show " + std::to_string(address)), "id");
        if (swap)
            id = "ZEB-OVIK3-SWAP-" + std::to_string(++swaps);
        sim->Command("fault " + std::to_string(address) + " silent");
        cycling[address] = {id, Trace().size(), std::chrono::steady_clock::now()};
    }
    // Switches back on what has been off long enough and was asked something; at
    // a settle everything, reset or as it was.
    void SwitchOn(bool all) {
        for (auto it = cycling.begin(); it != cycling.end();) {
            const std::string a = std::to_string(it->first);
            const bool missed = Asked(it->first, it->second);
            const bool due = std::chrono::steady_clock::now() - it->second.since >= kCycleOff;
            if (missed && (due || all)) {
                sim->Command("remove " + a);
                sim->Command("add " + a + " " + it->second.id);
                switchedOn.emplace_back(it->first, Trace().size());
            } else if (all) {
                sim->Command("fault " + a + " none");
            } else {
                ++it;
                continue;
            }
            it = cycling.erase(it);
        }
    }

    // Before a settle's checks every device answers again. One switched off
    // stays off while the queue drains and the ticks go on, so that the
    // program can ask it something, and then comes back. At the end the
    // device connected to (connected again if need be) is switched off too
    // (reset, or swapped where swap), so that the last check sees the panel
    // after it came back.
    void AnswerAgain(bool resetConnected = false, bool swap = false) {
        for (const int a : {2, 5})
            if (!cycling.count(a))
                sim->Command("fault " + std::to_string(a) + " none");
        if (resetConnected && Settled() && op::Number(VERBINDEN) == 0) {
            op::Pick(PORT, 1, false);
            op::Pick(ADRESSE, cycling.count(5) ? 2 : 5, false);
            op::Click(VERBINDEN, false);
            ++queued;
        }
        const int address = static_cast<int>(op::Number(ADRESSE));
        if (resetConnected && Settled() && op::Number(VERBINDEN) == 1 && op::Number(PORT) == 1 &&
            (address == 2 || address == 5))
            SwitchOff(address, swap);
        if (!cycling.empty() && Settled())
            WaitFor(
                [this] {
                    for (const auto &[a, cycle] : cycling)
                        if (!Asked(a, cycle))
                            return false;
                    return true;
                },
                3000);
        SwitchOn(true);
    }

    void Act(std::mt19937 &random) {
        SwitchOn(false);
        auto pick = [&random](int n) { return static_cast<int>(random() % n); };
        const int address = static_cast<int>(op::Number(ADRESSE));
        const int port = static_cast<int>(op::Number(PORT));
        auto record = [&](const char *command, std::string value) {
            commits.push_back({command, address, port, std::move(value)});
        };
        const int limit = pick(2) ? MINWERT : MAXWERT;
        const char *limitCommand = limit == MINWERT ? "L1W" : "H1W";
        const bool usable = op::Dimmed(START) == 0; // the operating group
        switch (pick(25)) {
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
            ++queued;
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
            queued += 2;
            break;
        }
        case 6: { // the slide
            if (!usable)
                break;
            const double mode = pick(3) - 1.0;
            if (op::Number(POLARITAET) != mode) {
                op::Pick(POLARITAET, mode, false);
                record("M1W", Frame(mode, 0));
                ++queued;
            }
            break;
        }
        case 7:
        case 8:
            if (usable) {
                op::Click(START, false);
                record("DF1", "");
                ++queued;
            }
            break;
        case 9:
            op::Click(VERBINDEN, false);
            ++queued;
            break;
        case 10:
        case 11:
        case 12: // back to work: connected again to one of ours
            if (op::Number(VERBINDEN) == 0) {
                op::Pick(PORT, 1, false);
                op::Pick(ADRESSE, pick(3) ? 5 : 2, false);
                op::Click(VERBINDEN, false);
                ++queued;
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
        case 15: {
            const int button = pick(3) ? IDLESEN : SCANN;
            op::Click(button, false);
            ++(button == SCANN ? scans : queued);
            break;
        }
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
            queued += 3;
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
        case 19: { // types a value across a tick, at times after picking the other device
            if (!usable)
                break;
            if (pick(2))
                op::Pick(ADRESSE, address == 5 ? 2 : 5, false);
            // Focus stays inside the active window.
            PanelWidget(panelHandle)->activateWindow();
            if (!QTest::qWaitForWindowActive(PanelWidget(panelHandle), 1000))
                break;
            auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, limit));
            spin->setFocus();
            spin->selectAll();
            const double value = pick(10000) / 10.0;
            const std::string typed = Frame(value, 1);
            const size_t split = 1 + static_cast<size_t>(pick(static_cast<int>(typed.size()) - 1));
            QTest::keyClicks(spin, QString::fromStdString(typed.substr(0, split)));
            Wait(1100 + pick(500));
            // A field dimmed meanwhile (a trennen that waited) lost its typing.
            const bool typing = spin->hasFocus() && op::Dimmed(limit) == 0;
            const std::string before = spin->text().toStdString();
            const size_t made = commits.size();
            QTest::keyClicks(spin, QString::fromStdString(typed.substr(split)));
            QTest::keyClick(spin, Qt::Key_Return);
            ++queued;
            if (typing) {
                EXPECT_NEAR(op::Number(limit), value, 1e-9)
                    << "typed " << typed << " across a tick: the field was rewritten meanwhile ("
                    << before << " before the rest was typed)";
            }
            if (commits.size() == made)
                commits.push_back({limitCommand, static_cast<int>(op::Number(ADRESSE)),
                                   static_cast<int>(op::Number(PORT)),
                                   Frame(op::Number(limit), 1)});
            break;
        }
        case 20: // a device switched off and on again: reset, or swapped
            SwitchOff(pick(2) ? 5 : 2, pick(2) == 0);
            break;
        default: { // the devices
            const char *faults[] = {"none", "none", "none", "slow", "slow", "silent"};
            const int device = pick(2) ? 2 : 5;
            if (!cycling.count(device))
                sim->Command("fault " + std::to_string(device) + " " + faults[pick(6)]);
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
        size_t at = 0; // where its frame stands in the trace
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
        size_t offset = traceFrom;
        for (std::string line; std::getline(lines, line); offset += line.size() + 1) {
            if (std::regex_search(line, m, frame)) {
                const double at = std::stod(m[1]);
                Exchange e;
                e.at = offset;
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
        // A device reset or swapped holds its defaults from then on.
        size_t reset = 0; // the next of this seed's resets
        auto resetsUntil = [&](size_t at) {
            for (; reset < switchedOn.size() && switchedOn[reset].second <= at; ++reset) {
                const int a = switchedOn[reset].first;
                lastAcked[{a, "L1W"}] = "300.0";
                lastAcked[{a, "H1W"}] = "700.0";
                lastAcked[{a, "M1W"}] = "1";
            }
        };
        for (const Exchange &e : exchanges) {
            resetsUntil(e.at);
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
        resetsUntil(std::string::npos);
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

    // What a settle allows: a minute, and more for each action since the last
    // that may wait in the queue. A commit to an absent address costs about
    // four seconds (its late-answer window, its time-out, the read-back's),
    // a scan about eight.
    bool Settled() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                           std::chrono::seconds(4) * queued + std::chrono::seconds(8) * scans;
        while (!op::Settle())
            if (std::chrono::steady_clock::now() > until)
                return false;
        queued = scans = 0;
        return true;
    }

    // The fields show what the device at the address picked holds, or say
    // that they are not confirmed. Checked once a tick has come after the
    // settle: a tick reads the values of a device picked meanwhile. Returns
    // false when the program was not idle throughout.
    bool CheckInputsShowWhatTheDeviceHolds(const char *when) {
        Wait(1200);
        if (!op::Settle())
            return false;
        const int address = static_cast<int>(op::Number(ADRESSE));
        const bool connected = op::Number(VERBINDEN) == 1 && op::Number(PORT) == 1;
        const int fields[] = {MINWERT, MAXWERT, POLARITAET};
        double shown[3];
        bool marked[3];
        for (int i = 0; i < 3; ++i) {
            shown[i] = op::Number(fields[i]);
            marked[i] = Marked(fields[i]);
        }
        if (!UserInterfaceIdle())
            return false;
        if (!connected || (address != 2 && address != 5))
            return true;
        const std::string device = sim->Command("show " + std::to_string(address));
        ++fieldsChecked;
        const char *names[] = {"minwert", "maxwert", "mode"};
        for (int i = 0; i < 3; ++i) {
            if (marked[i])
                continue;
            EXPECT_NEAR(shown[i], std::stod(Word(device, names[i])), 1e-9)
                << when << ": the field " << names[i] << " shows what device " << address
                << " does not hold (" << device << ")";
        }
        return true;
    }

    // Settles, then checks the inputs; again if a tick began meanwhile.
    void SettleAndCheckInputs(const char *when) {
        bool said = false, held = false;
        for (int tries = 0; tries < 10 && !(said && held); ++tries) {
            ASSERT_TRUE(Settled()) << "the queue ran dry";
            said = said || CheckInputsShowWhatTheDevicesSaid(when);
            if (said)
                held = held || CheckInputsShowWhatTheDeviceHolds(when);
        }
        if (!(said && held))
            ADD_FAILURE() << when << ": the program never stayed idle long enough to check";
    }

    // Every start's record names what its device held when the start
    // reached it, or says that it is not known (null). The records of one
    // device are its starts on the line, in order (no start without its
    // record, no record without its start).
    void CheckStartRecords() {
        std::map<int, std::vector<std::string>> held; // by address: one per start, "" for none
        std::istringstream lines(Trace().substr(traceFrom));
        const std::regex start(R"(^\s*[0-9.]+ rx #(\d)DF1<CR>)");
        const std::regex holding(R"(^\s*[0-9.]+ held device (\d) (.*)$)");
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m, start))
                held[std::stoi(m[1])].push_back("");
            else if (std::regex_search(line, m, holding) && !held[std::stoi(m[1])].empty())
                held[std::stoi(m[1])].back() = " " + m[2].str();
        }
        std::map<int, std::vector<nlohmann::json>> records;
        for (const auto &entry : std::filesystem::directory_iterator(results)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                const nlohmann::json r = nlohmann::json::parse(line);
                if (r["event"] == "start" && r["port"] == "COM1")
                    records[r["address"].get<int>()].push_back(r);
            }
        }
        size_t checked = 0;
        for (const auto &[address, starts] : held) {
            const std::vector<nlohmann::json> &named = records[address];
            EXPECT_EQ(named.size(), starts.size())
                << "starts to " << address << " and their records";
            for (size_t i = 0; i < std::min(named.size(), starts.size()); ++i) {
                const std::string &device = starts[i];
                if (device.empty())
                    continue; // nothing there to hold anything
                ++checked;
                const nlohmann::json &r = named[i];
                if (!r["id"].is_null()) {
                    EXPECT_EQ(r["id"].get<std::string>(), Word(device, "id"))
                        << "start " << i + 1 << " to " << address << ": " << r.dump();
                }
                for (const char *name : {"minwert", "maxwert", "mode"})
                    if (!r[name].is_null()) {
                        EXPECT_NEAR(r[name].get<double>(), std::stod(Word(device, name)), 1e-9)
                            << "start " << i + 1 << " to " << address << ": " << name
                            << " recorded, not held (" << device << "): " << r.dump();
                    }
            }
        }
        std::printf("%zu starts held against their records\n", checked);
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
        for (const auto &entry : std::filesystem::directory_iterator(results))
            std::filesystem::remove_all(entry.path());
        switchedOn.clear();
        fieldsChecked = 0;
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
                              AnswerAgain();
                              SettleAndCheckInputs("after a settle");
                          }
                      }
                      AnswerAgain(true, seed % 2 == 1);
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
        CheckStartRecords();
        std::printf("the fields held %d times against their device; %zu devices reset or "
                    "swapped\n",
                    fieldsChecked, switchedOn.size());
    }

    std::vector<Commit> commits;
    size_t traceFrom = 0;              // where this seed's part of the trace begins
    std::string results;               // the journal's folder
    std::map<int, PowerCycle> cycling; // by address: switched off, to come back
    int swaps = 0, fieldsChecked = 0;
    std::vector<std::pair<int, size_t>> switchedOn; // this seed's resets: address, trace size
    int queued = 0, scans = 0;                      // actions since the last settle that may wait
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
// it; 1797419170: a Minwert shown that the device had not taken;
// 3400000001: commits to an absent address drained slower than a settle
// allowed, under load; 1798932109: a limit recorded that a device reset during
// a scan no longer held).
class SeedThatOnceFailed : public RandomOperator, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SeedThatOnceFailed, RunsAgain) {
    RunSeed(GetParam(), 200);
}

INSTANTIATE_TEST_SUITE_P(RandomOperator, SeedThatOnceFailed,
                         ::testing::Values(2u, 1797419170u, 3400000001u, 1798932109u));

// A run on a real display, its actions replayed in their order while a scan
// holds the callback thread: clicks on the slide toward neg and toward bip, a
// limit, a click on the slide's handle (bip sent again) and one toward neg,
// another address picked and the first again (a ring posts nothing: it has no
// callback), a second scan, a click toward pos (one step: bip), a limit left
// by Tab, a click toward pos, a third scan. Steps of the slide that wait one
// after another become one, the last (the neg stands for the bip sent again
// before it); a scan or another field between keeps them apart. Nothing is
// dropped, nothing overtakes: the step made after the second scan goes out
// before the Minwert made after it.
TEST_F(RandomOperator, StepsQueuedBehindScansGoOutInTheOrderMade) {
    RunProgram([&] {
        ASSERT_TRUE(Connect(5));
        op::Pick(POLARITAET, 0.0);
        QSlider *slider = ControlWidget(panelHandle, POLARITAET)->findChild<QSlider *>();
        auto type = [](int control, const char *text, Qt::Key key) {
            auto *spin = qobject_cast<QAbstractSpinBox *>(ControlWidget(panelHandle, control));
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, text);
            QTest::keyClick(spin, key);
        };
        // A click on the slide where a position's label stands: a step
        // toward it, or on the handle, the slide released where it stands.
        auto toward = [slider](double mode) {
            const int margin = 8, y = mode > 0   ? margin
                                      : mode < 0 ? slider->height() - margin
                                                 : slider->height() / 2;
            QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, y));
        };
        op::Click(SCANN, false);
        ASSERT_TRUE(WaitFor([] { return !op::Text(TEXT).empty(); }, 2000)) << "no scan";
        toward(-1.0); // 61.80
        toward(0.0);  // 63.69
        type(MAXWERT, "616.9", Qt::Key_Return);
        toward(0.0);  // 64.20: on the handle
        toward(-1.0); // 64.35
        op::Pick(ADRESSE, 4, false);
        Wait(1080);
        op::Pick(ADRESSE, 5, false);
        op::Click(SCANN, false);
        toward(1.0); // 66.48: one step, to bip
        type(MINWERT, "930", Qt::Key_Tab);
        toward(1.0); // 67.35
        op::Click(SCANN, false);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(Shown(), "0");
    });
    // What went out from the first scan on: the scans by their first frame.
    std::vector<std::string> sent;
    std::istringstream lines(Trace());
    const std::regex frame(R"(rx #(1IDR|5[LHM]1W[-0-9.]+)<CR>)");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, frame))
            sent.push_back(m[1] == "1IDR" ? "scan" : m[1].str().substr(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"M1W0", "scan", "M1W0", "H1W616.9", "M1W-1", "scan",
                                              "M1W0", "L1W930.0", "M1W1", "scan"}));
}

} // namespace
