// The results journal read back: one row per test started, with the status
// its device reported last before its next start, its disconnect or the end
// of the journal.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TestRow {
    std::string time, station, user, program, version, port, device;
    int pid = 0, address = 0;
    std::optional<std::string> id;
    std::optional<double> minwert, maxwert, mode;
    std::optional<int> status1, status2;
};

// GUT: bit 6 of status byte 1 alone; SCHLECHT: bit 7 alone; unklar: both or
// neither; offen: no status read since the start.
const char *TestResult(const TestRow &row);

struct ReportFilter {
    std::string from, to; // YYYY-MM-DD, the local day of the start; "" for any
    int port = 0;         // 1 to 8, 0 for any
    int address = 0;      // 1 to 9, 0 for any
};

// Reads the folder's day files in order. A line that is no whole record (a
// write cut short by a crash) is skipped, with "FILE:LINE: ..." in warnings.
// false with why when the folder cannot be read.
bool ReadTests(const std::string &folder, const ReportFilter &filter, std::vector<TestRow> *rows,
               std::vector<std::string> *warnings, std::string *error);

// Whether text is a day as the filter takes it: YYYY-MM-DD.
bool IsDay(const std::string &text);
