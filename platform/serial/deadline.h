// The one clock of every wait on a line: monotonic, so that a clock set by
// hand or by NTP neither ends a wait early nor makes it hang.
#pragma once

#include <chrono>
#include <cmath>
#include <thread>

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
        return left > 0.0 ? left : 0.0;
    }
    // Rounded up, so that a wait for that long never ends early (and at most
    // a day: a longer wait is taken in turns).
    int MsLeft() const {
        return static_cast<int>(std::ceil(std::fmin(SecondsLeft(), 86400.0) * 1000.0));
    }
    // Waits until it has passed.
    void Await() const {
        std::this_thread::sleep_for(std::chrono::duration<double>(SecondsLeft()));
    }

  private:
    explicit Deadline(double at) : at_(at) {}
    double at_;
};
