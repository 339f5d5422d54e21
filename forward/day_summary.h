// What a dashboard counts from, made of the records forwarded: each finished
// test once on ovik3/STATION/tests (not retained), and each station's days
// counted, retained on ovik3/STATION/summary (its newest day) and
// ovik3/STATION/summary/DAY (each of its last days). Advanced by each test
// the forwarder's reader hands over, in memory bounded by the days kept: a
// file changed behind the forwarder's back changes nothing here.
#pragma once

#include "journal/report.h"
#include "journal/tally.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

class Broker;

class DaySummaries {
  public:
    // source: the folder's id, as every payload names it.
    explicit DaySummaries(std::string source) : source_(std::move(source)) {}

    // A test ended among the records forwarded. live: published on the
    // tests topic (not while the records forwarded before a restart are read
    // again: it was published then).
    void Ended(const TestRow &row, bool live);
    // A record forwarded, as the journal holds it: its time is its station's
    // last record.
    void Forwarded(const std::string &line);
    // The finished tests not published yet; false when a publish fails (the
    // rest is published with the next call).
    bool PublishTests(Broker *broker);
    // Each day's summary that changed, retained; the tests still open
    // counted as they stand (as ovik3ctl results --summary counts them).
    bool PublishSummaries(Broker *broker, const std::vector<TestRow> &open);
    // After the broker came back, maybe without its store: the summaries
    // anew.
    void Republish();

    // The days each station's summaries are kept for.
    static constexpr size_t kDays = 7;
    // Finished tests waiting for the broker, at most.
    static constexpr size_t kWaiting = 10000;
    // Stations counted, at most: a folder's records name a few.
    static constexpr size_t kStations = 1024;

  private:
    struct Day {
        TestCount count;
        std::string last;  // the time of its station's last record that day
        bool dirty = true; // changed since it was published
        std::string opens; // its open tests as they stood when it was published
    };
    Day *DayOf(const std::string &station, const std::string &day);
    std::string Payload(const std::string &station, const std::string &day,
                        const TallyFigures &count, const std::string &last) const;

    std::string source_;
    std::map<std::string, std::map<std::string, Day>> days_;  // by station, by day
    std::deque<std::pair<std::string, std::string>> waiting_; // a test's topic and payload
    long dropped_ = 0;
    bool tooMany_ = false; // said that stations beyond kStations are not counted
    std::map<std::string, std::string> published_; // retained: topic, payload
};

// A finished test as the tests topic carries it: as ovik3ctl results --json
// shows it, with its id (its start's day and seq), the source and the names
// of the LEDs its status lights.
std::string FinishedTestJson(const TestRow &row, const std::string &source);
