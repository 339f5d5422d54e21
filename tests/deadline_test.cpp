// The one deadline of every wait: what is left of it, when it has passed,
// the slices a wait takes, and every wait ended at once by a signal.
#include "platform/system/deadline.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Deadline, WhatIsLeftAndWhenItHasPassed) {
    const double now = MonotonicSeconds();
    const Deadline soon = Deadline::In(5.0);
    EXPECT_GT(soon.SecondsLeft(), 4.0);
    EXPECT_LE(soon.SecondsLeft(), 5.0);
    EXPECT_FALSE(soon.Passed());
    EXPECT_GT(Deadline::At(now + 5.0).SecondsLeft(), 4.0);

    // Passed: nothing left, never less than nothing.
    for (const Deadline passed : {Deadline::At(now - 1.0), Deadline::In(0.0), Deadline::In(-3.0)}) {
        EXPECT_TRUE(passed.Passed());
        EXPECT_EQ(passed.SecondsLeft(), 0.0);
        EXPECT_EQ(passed.SliceMs(), 0);
    }
}

// A slice is at most a tenth of a second, and rounded up: a wait with time
// left never asks for 0 ms (which would spin) nor ends before its time.
TEST(Deadline, ASliceIsAtMostATenthAndNeverEndsAWaitEarly) {
    EXPECT_EQ(Deadline::In(60.0).SliceMs(), 100);
    EXPECT_EQ(Deadline::In(0.0001).SliceMs(), 1);
    const int slice = Deadline::In(0.05).SliceMs();
    EXPECT_GE(slice, 40);
    EXPECT_LE(slice, 50);

    const double start = MonotonicSeconds();
    Deadline::In(0.05).Await();
    EXPECT_GE(MonotonicSeconds() - start, 0.05);
    Deadline::At(start - 1.0).Await(); // passed: returns at once
}

volatile std::sig_atomic_t g_handled = 0;

void OnSignal(int) {
    EndAllWaits();
    g_handled = 1;
}

// A program that ends on a signal calls EndAllWaits from its handler: a
// long wait on another thread ends within a slice, and every deadline reads
// as passed from then on.
TEST(Deadline, EndAllWaitsFromASignalEndsEveryWaitAtOnce) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);

    double waited = -1.0;
    std::thread waiter([&waited] {
        const double start = MonotonicSeconds();
        Deadline::In(30.0).Await();
        waited = MonotonicSeconds() - start;
    });
    Deadline::In(0.2).Await();
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    waiter.join();
    EXPECT_EQ(g_handled, 1);
    EXPECT_LT(waited, 10.0); // ended, not run out
    const Deadline later = Deadline::In(30.0);
    EXPECT_TRUE(later.Passed());
    EXPECT_EQ(later.SecondsLeft(), 0.0);
    EXPECT_EQ(later.SliceMs(), 0);

    g_waitsEnded = 0; // for the tests after this one in the same process
    signal(SIGUSR2, SIG_DFL);
    EXPECT_FALSE(Deadline::In(30.0).Passed());
}

} // namespace
