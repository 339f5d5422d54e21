// The queue between the window's thread and the callback thread: events run
// one at a time in the order they fell due; a value control's step waiting
// behind another of the same control replaces it; a timer has one tick
// queued or running at most.
#include "platform/ui/ui_events.h"
#include "platform/ui/userint.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ui;

constexpr int kPanel = 1, kField = 10, kOtherField = 11, kButton = 12, kTimer = 20;

Event Commit(int control, double value, bool replaceable = true) {
    Event e;
    e.panel = kPanel;
    e.control = control;
    e.event = EVENT_COMMIT;
    e.replaceable = replaceable;
    e.shown = {{kField, control == kField ? value : 1.0},
               {kOtherField, control == kOtherField ? value : 2.0}};
    return e;
}

// What ran, as "control:value" (a tick as "tick").
std::string Name(const Event &e) {
    if (e.event == EVENT_TIMER_TICK)
        return "tick";
    for (const Shown &s : e.shown)
        if (s.control == e.control)
            return std::to_string(e.control) + ":" + std::to_string(static_cast<int>(s.value));
    return std::to_string(e.control);
}

// A runner whose first event holds the callback thread until released, so
// that what is posted meanwhile waits in the queue.
class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        ran_.clear();
        released_ = false;
        holding_ = false;
        WindowThread window;
        window.post = [](std::function<void()> f) {
            f();
            return true;
        };
        RunnerHooks hooks;
        hooks.busyBegan = [] {};
        hooks.allDone = [] {};
        hooks.tickDone = [](const Event &, double) {};
        hooks.finished = [](int) {};
        RunnerStart(window, hooks, [this](const Event &e) {
            std::unique_lock<std::mutex> hold(lock_);
            if (e.control == kButton && ran_.empty()) {
                holding_ = true;
                wake_.notify_all();
                wake_.wait(hold, [this] { return released_; });
            }
            ran_.push_back(Name(e));
        });
        RunnerPost(Commit(kButton, 0, false));
        // Until the callback thread has taken it: a queue that is merely not
        // empty may still be taken after what the test posts next.
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return holding_; });
    }
    void TearDown() override {
        RunnerQuit(0); // drops what waits; the held callback must still return
        Release();
        RunnerJoin();
    }
    std::vector<std::string> ReleaseAndRun() {
        Release();
        while (!RunnerIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(lock_);
        return ran_;
    }

  private:
    // Lets the holding callback return.
    void Release() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            released_ = true;
        }
        wake_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
    bool holding_ = false; // the first button's callback runs and waits
    std::vector<std::string> ran_;
};

TEST_F(Queue, WaitingEventsRunInOrderAndAStepReplacesTheSameFieldsStep) {
    const struct {
        std::vector<Event> posted;
        std::vector<std::string> ran; // after the holding button
    } cases[] = {
        // Steps of one field one after another: the last stands for them.
        {{Commit(kField, 3), Commit(kField, 4), Commit(kField, 5)}, {"10:5"}},
        // Another field in between keeps both steps.
        {{Commit(kField, 3), Commit(kOtherField, 7), Commit(kField, 4)}, {"10:3", "11:7", "10:4"}},
        // Presses of a button are never merged.
        {{Commit(kButton, 0, false), Commit(kButton, 0, false)}, {"12", "12"}},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        for (const Event &e : c.posted)
            RunnerPost(e);
        std::vector<std::string> expected = {"12"};
        expected.insert(expected.end(), c.ran.begin(), c.ran.end());
        EXPECT_EQ(ReleaseAndRun(), expected) << c.posted.size() << " posted";
    }
}

// A tick queued between two steps changes nothing the commit sees: the later
// step replaces the earlier and runs after the tick. A timer's second tick
// while one waits is not queued.
TEST_F(Queue, ATickBetweenStepsAndOneTickPerTimer) {
    const unsigned long made = RunnerCommitsMade(kPanel, kField);
    RunnerPost(Commit(kField, 3));
    RunnerPostTick(kPanel, kTimer);
    EXPECT_TRUE(RunnerTickOutstanding(kPanel, kTimer));
    RunnerPostTick(kPanel, kTimer);
    RunnerPost(Commit(kField, 4));
    EXPECT_TRUE(RunnerCommitWaiting(kPanel, kField));
    EXPECT_FALSE(RunnerCommitWaiting(kPanel, kOtherField));
    EXPECT_EQ(RunnerCommitsMade(kPanel, kField), made + 2) << "each commit counts, replaced or not";
    EXPECT_EQ(ReleaseAndRun(), (std::vector<std::string>{"12", "tick", "10:4"}));
    EXPECT_FALSE(RunnerTickOutstanding(kPanel, kTimer));
}

} // namespace
