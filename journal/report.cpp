#include "journal/report.h"

#include "journal/day_files.h"
#include "journal/no_verdict.h"
#include "journal/test_fields.h"

#include "driver/protocol.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace report_reading {

std::optional<int> Byte(const JsonObject &o, const char *key) {
    const std::optional<double> v = RecordValue(o, key);
    if (!v || *v < 0 || *v > 255 || *v != static_cast<int>(*v))
        return std::nullopt;
    return static_cast<int>(*v);
}

// The instant of a record's time, "2026-12-16T09:14:03.512+01:00", in
// milliseconds since 1970 (UTC); none for a time of another form.
std::optional<long long> Instant(const std::string &time) {
    int y, mo, d, h, mi, s, ms, oh, om;
    char sign;
    if (time.size() != 29 ||
        std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s,
                    &ms, &sign, &oh, &om) != 10 ||
        (sign != '+' && sign != '-'))
        return std::nullopt;
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    y -= mo <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long offset = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    return ((days * 24 + h) * 60 + mi - offset) * 60000 + s * 1000LL + ms;
}

// A device: station, port, the device the port stood for, address.
using DeviceKey = std::tuple<std::string, std::string, std::string, int>;
// A line: station, port, the device the port stood for.
using LineKey = std::tuple<std::string, std::string, std::string>;

using enum NoVerdict;

// Tests held until they end, and until the tests before them have: a test
// left open this long behind later ones no longer holds them back.
constexpr size_t kHeldLimit = size_t{1} << 14;

// A test of the device in the course of being read.
struct Test {
    TestRow row;
    long long start = 0;             // its start's instant
    bool timed = false;              // whether the start's time could be read
    bool wanted = false;             // asked for by the filter
    bool finished = false;           // ended: nothing later changes it
    bool otherUnit = false;          // a status of another unit came
    bool unknownUnit = false;        // a status that did not name its unit came
    bool clockBack = false;          // a status timed before the start came
    std::optional<std::string> unit; // the identification its statuses named
};

struct Status {
    int status1, status2;
    std::string time;
};

struct Device {
    long open = -1;    // the test that takes the device's statuses
    long pending = -1; // a start whose answer is still to come
    int pendingPid = 0;
    std::optional<Status> held; // the last status read while a start waited for its answer
    long everyDone = -1;        // the start to every device whose part here is settled
};

struct Line {
    long every = -1;  // the latest start to every device on the line
    TestRow everyRow; // its record, for each device's row of it
    long long everyStart = 0;
    bool everyTimed = false, everyWanted = false;
    long pending = -1; // a start to every device whose answer is still to come
};

class Reading {
  public:
    Reading(const ReportFilter &filter, TestTaker take, std::vector<std::string> *warnings,
            size_t heldLimit)
        : filter_(filter), take_(std::move(take)), warnings_(warnings), heldLimit_(heldLimit) {}

    // One record, from the file of the day at the line.
    void Event(const JsonObject &o, const std::string &day, int number, const std::string &where) {
        where_ = &where;
        number_ = number;
        const std::string event = RecordText(o, "event");
        const std::optional<double> address = RecordValue(o, "address");
        const int a = address ? int(*address) : 0;
        const int pid = static_cast<int>(RecordValue(o, "pid").value_or(0));
        const LineKey line{RecordText(o, "station"), RecordText(o, "port"),
                           RecordText(o, "device")};
        const DeviceKey key{RecordText(o, "station"), RecordText(o, "port"),
                            RecordText(o, "device"), a};
        const std::string time = RecordText(o, "time");
        // A start to every device has its answer written right after it: any
        // other event of the line first says it was never recorded.
        const bool known = event == "start" || event == "started" || event == "status" ||
                           event == "connect" || event == "disconnect" || event == "set";
        if (const auto l = lines_.find(line); known && l != lines_.end() &&
                                              l->second.pending >= 0 &&
                                              !(event == "started" && a == ovik3::kCommonAddress &&
                                                devices_[{std::get<0>(line), std::get<1>(line),
                                                          std::get<2>(line), ovik3::kCommonAddress}]
                                                        .pendingPid == pid))
            EveryUnanswered(line, time);
        if (event == "start")
            Start(o, key, line, pid, day, number, time);
        else if (event == "started")
            Started(o, key, line, pid, time);
        else if (event == "status")
            TakeStatus(o, key, line, time);
        else if (event == "connect" || event == "disconnect")
            Ends(key, pid, time);
    }

    // The journal's end (or as far as it is read): what is still open has no
    // verdict unless it has one.
    void Finish() {
        for (auto &[key, device] : devices_) {
            Unanswered(&device, "");
            if (device.open >= 0)
                End(device.open, kNoStatus, "");
        }
        for (auto &[key, line] : lines_)
            if (line.pending >= 0)
                End(line.pending, kNoAnswer, "");
        std::vector<long> open; // ending one hands on those after it
        for (const auto &[number, test] : held_)
            if (!test.finished)
                open.push_back(number);
        for (long number : open)
            End(number, kNoStatus, "");
        Emit();
    }

    // Whether a test asked for is still open: the days after the last asked
    // for are read only while one is.
    bool WantedOpen() const { return wantedOpen_ > 0; }

    // What Finish would hand on now, without ending anything here.
    void Open(const TestTaker &take) const {
        Reading now(*this);
        now.take_ = take;
        now.Finish();
    }

  private:
    void Start(const JsonObject &o, const DeviceKey &key, const LineKey &line, int pid,
               const std::string &day, int number, const std::string &time) {
        Device &device = devices_[key];
        Unanswered(&device, time);
        TestRow row;
        for (const TestField &f : TestFields())
            if (f.read)
                f.read(o, f.json, &row);
        row.everyDevice = row.address == ovik3::kCommonAddress;
        const std::optional<double> seq = RecordValue(o, "seq");
        row.test = day + "#" + std::to_string(seq ? static_cast<long>(*seq) : long{number});
        const long test = Add(row);
        if (RecordText(o, "answer") == "follows") {
            if (row.everyDevice) {
                Line &l = lines_[line];
                if (l.pending >= 0)
                    End(l.pending, kNoAnswer, "");
                l.pending = test;
            }
            device.pending = test;
            device.pendingPid = pid;
            device.held.reset();
        } else if (row.everyDevice) {
            // Written before answers were recorded: taken as it was.
            EveryDevice(line, test, pid, time, false);
        } else {
            EndDevice(&device, pid, kSuperseded, time);
            device.open = test;
        }
    }

    void Started(const JsonObject &o, const DeviceKey &key, const LineKey &line, int pid,
                 const std::string &time) {
        Device &device = devices_[key];
        if (device.pending < 0 || device.pendingPid != pid)
            return;
        const long test = device.pending;
        device.pending = -1;
        TestRow &row = held_[test].row;
        const auto acknowledged = o.find("acknowledged");
        row.acknowledged = acknowledged != o.end() &&
                           acknowledged->second.kind == JsonValue::kBool &&
                           acknowledged->second.number != 0;
        row.code = static_cast<int>(RecordValue(o, "code").value_or(0));
        if (row.code != 0)
            row.answer = RecordText(o, "reason");
        if (row.everyDevice) {
            Line &l = lines_[line];
            if (l.pending == test)
                l.pending = -1;
        }
        std::optional<Status> held = std::move(device.held);
        device.held.reset();
        if (*row.acknowledged && !row.everyDevice) {
            EndDevice(&device, pid, kSuperseded, time);
            device.open = test;
        } else if (row.everyDevice && row.code == 0) {
            // No answer by design: each device's status tells.
            EveryDevice(line, test, pid, time, true);
        } else {
            // Refused or unanswered: the device's test goes on, and what it
            // reported meanwhile is that test's.
            End(test, kNotAcknowledged, time);
            if (held && device.open >= 0)
                Take(device.open, *held);
        }
    }

    // A start to every device on the line: each device that had given the
    // verdict of its test starts anew, and its statuses after it make a
    // test of their own; a device still testing (or not yet read) may have
    // ignored it, so what it reports next is neither test's.
    void EveryDevice(const LineKey &line, long test, int pid, const std::string &time,
                     bool answered) {
        Line &l = lines_[line];
        if (l.every >= 0 && l.everyWanted)
            --wantedOpen_;
        l.every = test;
        l.everyRow = held_[test].row;
        l.everyStart = held_[test].start;
        l.everyTimed = held_[test].timed;
        l.everyWanted = held_[test].wanted;
        if (l.everyWanted)
            ++wantedOpen_; // its devices' rows may follow
        for (auto &[key, device] : devices_) {
            if (LineKey{std::get<0>(key), std::get<1>(key), std::get<2>(key)} != line ||
                std::get<3>(key) == ovik3::kCommonAddress)
                continue;
            Unanswered(&device, time);
            if (device.open < 0)
                continue;
            const TestRow &running = held_[device.open].row;
            const bool done = running.status1 &&
                              (*running.status1 & (ovik3::kStatusGood | ovik3::kStatusBad)) != 0;
            if (!answered || done) {
                EndDevice(&device, pid, kSuperseded, time);
            } else {
                End(device.open, kEveryWhileTesting, time);
                device.open = -1;
                device.everyDone = test;
            }
        }
        End(test, kEveryDevice, "");
    }

    // A start to every device whose answer was not recorded: whether it went
    // out is not known, so what each device reports next is no test's.
    void EveryUnanswered(const LineKey &line, const std::string &time) {
        Line &l = lines_[line];
        Unanswered(&devices_[{std::get<0>(line), std::get<1>(line), std::get<2>(line),
                              ovik3::kCommonAddress}],
                   time);
        End(l.pending, kNoAnswer, "");
        l.pending = -1;
        for (auto &[key, device] : devices_)
            if (LineKey{std::get<0>(key), std::get<1>(key), std::get<2>(key)} == line &&
                device.open >= 0) {
                End(device.open, kLaterUnanswered, time);
                device.open = -1;
            }
    }

    // A start whose answer never came: whatever the device reports next may
    // be the test it ran or the one it refused; neither takes it.
    void Unanswered(Device *device, const std::string &time) {
        if (device->pending < 0)
            return;
        End(device->pending, kNoAnswer, "");
        device->pending = -1;
        device->held.reset();
        if (device->open >= 0) {
            End(device->open, kLaterUnanswered, time);
            device->open = -1;
        }
    }

    void Ends(const DeviceKey &key, int pid, const std::string &time) {
        const auto line = lines_.find({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
        Device &device = devices_[key];
        Unanswered(&device, time);
        EndDevice(&device, pid, kNoStatus, time);
        if (line != lines_.end())
            device.everyDone = line->second.every;
    }

    // The device's test ends, for the reason given, or as the end of its
    // program where another program's record ends it.
    void EndDevice(Device *device, int pid, NoVerdict why, const std::string &time) {
        if (device->open < 0)
            return;
        const TestRow &row = held_[device->open].row;
        End(device->open, why == kSuperseded || row.pid == pid ? why : kProgramEnded, time);
        device->open = -1;
    }

    void TakeStatus(const JsonObject &o, const DeviceKey &key, const LineKey &line,
                    const std::string &time) {
        const std::optional<int> s1 = Byte(o, "status1"), s2 = Byte(o, "status2");
        if (!s1 || !s2)
            return;
        const Status status{*s1, *s2, time};
        Device &device = devices_[key];
        if (device.pending >= 0) {
            device.held = status; // the test's or the one before: the answer tells
            return;
        }
        const auto l = lines_.find(line);
        if (device.open < 0 && l != lines_.end() && l->second.every >= 0 &&
            device.everyDone != l->second.every) {
            // The first status of an address after a start to every device:
            // that device's test, from the start's record.
            const Line &every = l->second;
            const std::optional<long long> at = Instant(time);
            if (!every.everyTimed || !at || *at < every.everyStart) {
                Said("status timed " + time + " before the start to every device at " +
                     every.everyRow.time + " (the clock stepped back): not its verdict");
                return;
            }
            TestRow row = every.everyRow;
            row.address = std::get<3>(key);
            for (const TestField &f : TestFields())
                if (f.read && f.ofTheUnit)
                    f.read(JsonObject(), f.json, &row);
            row.id = RecordName(o, "id"); // the unit its status names
            row.why.clear();
            row.ended.clear();
            device.open = Add(row);
            device.everyDone = every.every;
        }
        if (device.open < 0)
            return;
        Test &test = held_[device.open];
        const std::optional<std::string> id = RecordName(o, "id");
        const std::optional<std::string> &unit = test.row.id ? test.row.id : test.unit;
        if (unit && id != unit) {
            // Another unit behind the same device, or one not known: a status
            // of unknown identity is no verdict of a known unit.
            (id ? test.otherUnit : test.unknownUnit) = true;
            return;
        }
        const std::optional<long long> at = Instant(time);
        if (!test.timed || !at || *at < test.start) {
            test.clockBack = true;
            Said("status timed " + time + " before test " + test.row.test + "'s start at " +
                 test.row.time + " (the clock stepped back): not its verdict");
            return;
        }
        if (id)
            test.unit = id;
        Take(device.open, status);
    }

    void Take(long number, const Status &status) {
        TestRow &row = held_[number].row;
        row.status1 = status.status1;
        row.status2 = status.status2;
        row.verdictTime = status.time;
    }

    long Add(const TestRow &row) {
        const long number = next_++;
        Test &test = held_[number];
        test.row = row;
        const std::optional<long long> at = Instant(row.time);
        test.timed = at.has_value();
        test.start = at.value_or(0);
        const std::string day = row.time.substr(0, 10);
        test.wanted = (filter_.from.empty() || day >= filter_.from) &&
                      (filter_.to.empty() || day <= filter_.to) &&
                      (filter_.port == 0 || row.port == "COM" + std::to_string(filter_.port)) &&
                      (filter_.address == 0 || row.address == filter_.address);
        if (test.wanted)
            ++wantedOpen_;
        return number;
    }

    // The test ends; one without a verdict says why.
    void End(long number, NoVerdict why, const std::string &time) {
        const auto it = held_.find(number);
        if (it == held_.end() || it->second.finished)
            return;
        Test &test = it->second;
        TestRow &row = test.row;
        if (row.status1) {
            row.ended = row.verdictTime;
        } else {
            if (row.why.empty())
                row.why = English(test.otherUnit     ? kAnotherUnit
                                  : test.unknownUnit ? kUnknownUnit
                                  : test.clockBack   ? kClockBack
                                                     : why);
            row.ended = time;
        }
        if (why == kNoAnswer)
            row.acknowledged = false; // as far as the journal shows
        test.finished = true;
        if (test.wanted)
            --wantedOpen_;
        Emit();
    }

    // The tests ended, oldest first, as far as none before them is open.
    void Emit() {
        while (!held_.empty() && held_.begin()->second.finished) {
            if (held_.begin()->second.wanted)
                take_(held_.begin()->second.row);
            held_.erase(held_.begin());
        }
        if (held_.size() <= heldLimit_)
            return;
        for (auto it = held_.begin(); it != held_.end();) {
            if (!it->second.finished) {
                ++it;
                continue;
            }
            if (it->second.wanted)
                take_(it->second.row);
            it = held_.erase(it);
        }
    }

    void Said(const std::string &what) {
        warnings_->push_back(*where_ + ":" + std::to_string(number_) + ": " + what);
    }

    ReportFilter filter_;
    TestTaker take_;
    std::vector<std::string> *warnings_;
    size_t heldLimit_;
    std::map<long, Test> held_;
    std::map<DeviceKey, Device> devices_;
    std::map<LineKey, Line> lines_;
    long next_ = 0;
    long wantedOpen_ = 0;
    const std::string *where_ = nullptr;
    int number_ = 0;
};

} // namespace report_reading

using report_reading::kHeldLimit;
using report_reading::Reading;

const char *TestResult(const TestRow &row) {
    if (!row.status1)
        return "offen";
    const int verdict = *row.status1 & (ovik3::kStatusGood | ovik3::kStatusBad);
    return verdict == ovik3::kStatusGood  ? "GUT"
           : verdict == ovik3::kStatusBad ? "SCHLECHT"
                                          : "unklar";
}

TestReader::TestReader(const ReportFilter &filter, TestTaker take,
                       std::vector<std::string> *warnings, bool inOrder)
    : reading_(
          std::make_unique<Reading>(filter, std::move(take), warnings, inOrder ? kHeldLimit : 0)),
      warnings_(warnings) {}

TestReader::~TestReader() = default;

void TestReader::Line(const std::string &line, const std::string &day, int number,
                      const std::string &where) {
    JsonObject object;
    if (!ReadFlatJsonObject(line, &object) || RecordText(object, "event").empty()) {
        warnings_->push_back(where + ":" + std::to_string(number) +
                             ": skipped: not a whole record (a write cut short?)");
        return;
    }
    reading_->Event(object, day, number, where);
}

void TestReader::Finish() {
    reading_->Finish();
}

bool TestReader::WantedOpen() const {
    return reading_->WantedOpen();
}

void TestReader::Open(const TestTaker &take) const {
    reading_->Open(take);
}

bool ReadTests(const std::string &folder, const ReportFilter &filter, const TestTaker &take,
               std::vector<std::string> *warnings, std::string *error) {
    // A test started late the day before may have its status in the next
    // day's file: later days are read as long as a test asked for is open.
    std::vector<DayFile> days;
    if (!ListDayFiles(folder, filter.from, "", &days, error))
        return false;
    TestReader reader(filter, take, warnings);
    for (const DayFile &day : days) {
        const bool after = !filter.to.empty() && day.day > filter.to;
        if (after && !reader.WantedOpen())
            break;
        const std::string where = Utf8FromPath(day.path);
        const bool whole = ReadLinesWhile(
            day.path,
            [&](const std::string &line, int number) {
                reader.Line(line, day.day, number, where);
                return !after || reader.WantedOpen();
            },
            warnings);
        if (!whole)
            break;
    }
    reader.Finish();
    return true;
}

bool ReadTests(const std::string &folder, const ReportFilter &filter, std::vector<TestRow> *rows,
               std::vector<std::string> *warnings, std::string *error) {
    return ReadTests(
        folder, filter, [rows](const TestRow &row) { rows->push_back(row); }, warnings, error);
}
