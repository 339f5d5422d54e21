// The results journal read back: one row per test started. A test's verdict
// is the status its own device (station, port, the device the port stood
// for, address, and identification where known) reported last after it
// acknowledged the start and before whatever ended the test: a later start
// to that address or to every device on that line, a connect, a disconnect.
// A start to every device (9) is a test of each device on the line: each
// address that reports a status after it gets a row of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TestRow {
    std::string time, station, user, program, version, port, device;
    int pid = 0, address = 0;
    std::optional<std::string> id;
    std::optional<std::string> dut; // the unit under test's serial number, where given
    std::optional<double> minwert, maxwert, mode;
    std::optional<int> status1, status2;
    // Whether the device acknowledged the start: null in a journal written
    // before answers were recorded, false for a start to every device too.
    std::optional<bool> acknowledged;
    int code = 0;             // the start's error code when it was not acknowledged
    std::string answer;       // its reason then
    bool everyDevice = false; // started by a start to every device
    std::string verdictTime;  // when the status of the verdict was read
    std::string why;          // why there is no verdict, "" with one
};

// GUT: bit 6 of status byte 1 alone; SCHLECHT: bit 7 alone; unklar: both or
// neither; offen: no verdict, and why says why: "start not acknowledged",
// "no status read", "program ended", "superseded".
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

// A test as one JSON object, as ovik3ctl results --json and the forwarder's
// test topic show it.
std::string TestRowJson(const TestRow &row);
