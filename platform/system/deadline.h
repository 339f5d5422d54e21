// The one clock of every wait on a line: monotonic, so that a clock set by
// hand or by NTP neither ends a wait early nor makes it hang.
#pragma once

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

// Set by a program that ends on a signal: every wait on a line ends at once,
// as if its time had run out. Safe in a signal handler.
inline volatile std::sig_atomic_t g_waitsEnded = 0;
inline void EndAllWaits() {
    g_waitsEnded = 1;
}

// Seconds on the monotonic clock, from an arbitrary start.
inline double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class Deadline {
  public:
    // Seconds from now.
    static Deadline In(double seconds) { return Deadline(MonotonicSeconds() + seconds); }
    // At that reading of MonotonicSeconds.
    static Deadline At(double monotonicSeconds) { return Deadline(monotonicSeconds); }

    bool Passed() const { return SecondsLeft() <= 0.0; }
    // 0 once it has passed.
    double SecondsLeft() const {
        const double left = at_ - MonotonicSeconds();
        return left > 0.0 && !g_waitsEnded ? left : 0.0;
    }
    // The next slice of a wait: what is left, rounded up so that the wait
    // never ends early, but at most a tenth of a second, so that a wait asked
    // to end (EndAllWaits) ends within that.
    int SliceMs() const {
        return static_cast<int>(std::ceil(std::fmin(SecondsLeft(), kSlice) * 1000.0));
    }
    // Waits until it has passed.
    void Await() const {
        for (double left = SecondsLeft(); left > 0.0; left = SecondsLeft())
            std::this_thread::sleep_for(std::chrono::duration<double>(std::fmin(left, kSlice)));
    }

  private:
    static constexpr double kSlice = 0.1;
    explicit Deadline(double at) : at_(at) {}
    double at_;
};
