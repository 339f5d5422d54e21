// The results journal read back: one row per test started, a test at a time.
// A test's verdict is the status its own device (station, port, the device
// the port stood for, address) and its own unit (the identification, where
// the test knows it) reported last after the device acknowledged the start,
// later in the journal and not earlier by its time, and before whatever
// ended the test: a later start the device acknowledged, a start to every
// device on that line, a connect, a disconnect. A start the device refused
// ends nothing: the device was busy, its test goes on. A start to every
// device (9) is a test of each device on the line that was idle: each
// address that reports a status after it gets a row of its own
// (docs/results.md says the rules).
#pragma once

#include "driver/protocol.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TestRow {
    std::string time, station, user, program, version, port, device;
    int pid = 0, address = 0;
    std::optional<std::string> id;
    std::optional<std::string> dut; // the unit under test's serial number, where given
    // The test plan the limits were written from, where one was: its name,
    // version and the SHA-256 of its file as read.
    std::optional<std::string> plan, planVersion, planSha256;
    std::optional<double> values[ovik3::kParameterCount]; // by the index in kParameters
    std::optional<int> status1, status2;
    // Whether the journal shows the device acknowledging the start: null in a
    // journal written before answers were recorded; false when refused,
    // unanswered, sent to every device, or when its answer was never recorded
    // (the reason says which).
    std::optional<bool> acknowledged;
    int code = 0;             // the start's error code when it was not acknowledged
    std::string answer;       // its reason then
    bool everyDevice = false; // started by a start to every device
    std::string test;         // its start's day and place: "2027-01-05#17"
    std::string verdictTime;  // when the status of the verdict was read
    std::string ended;        // when its verdict or its end was recorded; "" while open
    std::string why;          // why there is no verdict, "" with one
};

// GUT: bit 6 of status byte 1 alone; SCHLECHT: bit 7 alone; unklar: both or
// neither; offen: no verdict, and why says why (the English words of
// journal/no_verdict.h).
const char *TestResult(const TestRow &row);

struct ReportFilter {
    std::string from, to; // YYYY-MM-DD, the local day of the start; "" for any
    int port = 0;         // 1 to 8, 0 for any
    int address = 0;      // 1 to 9, 0 for any
};

// Reads the folder's day files in order, from the filter's first day on,
// and hands over each test once it has ended (its next start or end read),
// oldest first, in memory bounded however long the journal. After the last
// day asked for, only as much is read as its tests need. A line that is no
// whole record (a write cut short by a crash) is skipped, with "FILE:LINE:
// ..." in warnings, as is a status that was not believed (its time before
// its test's start). false with why when the folder cannot be read.
using TestTaker = std::function<void(const TestRow &)>;

namespace report_reading {
class Reading;
}

// The journal's records fed one line at a time, in the order of the files,
// each test handed to take once it has ended: the rules ReadTests reads by,
// for a reader that follows the journal as it grows. In order, the tests are
// handed over oldest first (as ReadTests does); otherwise each as it ends,
// and only the tests still open are held (one a device).
class TestReader {
  public:
    TestReader(const ReportFilter &filter, TestTaker take, std::vector<std::string> *warnings,
               bool inOrder = true);
    ~TestReader();
    TestReader(const TestReader &) = delete;
    TestReader &operator=(const TestReader &) = delete;

    // The line-th line of the day's file (where: its name for warnings).
    void Line(const std::string &line, const std::string &day, int number,
              const std::string &where);
    // The journal's end: what is still open is handed over as it stands.
    void Finish();
    // Whether a test the filter asks for is still open.
    bool WantedOpen() const;
    // The tests still open (and those held behind them), each as Finish
    // would hand it over now; nothing here ends.
    void Open(const TestTaker &take) const;

  private:
    std::unique_ptr<report_reading::Reading> reading_;
    std::vector<std::string> *warnings_;
};

bool ReadTests(const std::string &folder, const ReportFilter &filter, const TestTaker &take,
               std::vector<std::string> *warnings, std::string *error);
// The same, every test collected.
bool ReadTests(const std::string &folder, const ReportFilter &filter, std::vector<TestRow> *rows,
               std::vector<std::string> *warnings, std::string *error);

// A test as one JSON object, as ovik3ctl results --json and the forwarder's
// test topic show it: the fields of journal/test_fields.h.
std::string TestRowJson(const TestRow &row);
