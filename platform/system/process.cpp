/*
 * Reads the clock once, splits that instant into local and UTC calendar fields, and takes the
 * offset from the difference between the two.
 */
#include "platform/system/process.h"

#include <chrono>
#include <cstdio>

std::string LocalTimeIso8601() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local, utc;
    LocalAndUtcTime(seconds, &local, &utc);
    // Local time on 31 December (day 364) against UTC on 1 January (day 0) gives 364, which means
    // one day behind: -1.
    int days = local.tm_yday - utc.tm_yday;
    if (days > 1)
        days = -1; // across the turn of a year
    else if (days < -1)
        days = 1;
    const int offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    char date[32], text[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text, sizeof text, "%s.%03ld%c%02d:%02d", date, ms, offset < 0 ? '-' : '+',
                  (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return text;
}
