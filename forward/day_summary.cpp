/*
 * Turns finished tests and forwarded records into messages for the broker. Ended and Forwarded
 * update memory without calling the broker: a station's day count, its last record time and a
 * queue of ready payloads. PublishTests drains that queue, and PublishSummaries sends the days
 * whose payload differs from the one last sent. Both stop at the first failed publish and keep the
 * rest for the next call.
 */
#include "forward/day_summary.h"

#include "broker/broker.h"
#include "broker/topics.h"
#include "forward/topic_level.h"
#include "journal/day_files.h"
#include "journal/test_fields.h"
#include "platform/text/json_text.h"

#include <cstdio>

std::string FinishedTestJson(const TestRow &row, const std::string &source) {
    std::string id = row.test;
    if (const size_t hash = id.find('#'); hash != std::string::npos)
        id[hash] = '/';
    std::string json = TestRowJson(row);
    // The closing brace comes off so that more members can follow, and the return puts it back
    // after the LED array. This needs TestRowJson to end in the brace itself, with no line break
    // after it.
    json.pop_back();
    json +=
        ", \"test_id\": " + JsonName(id) + ", \"source\": " + JsonName(source) + ", \"leds\": [";
    const std::vector<std::string> leds = TestLeds(row);
    for (size_t i = 0; i < leds.size(); ++i)
        json.append(i ? ", " : "").append(JsonName(leds[i]));
    return json + "]}";
}

// Finds or creates the day's entry and marks it dirty, as its callers are about to change it. Null
// means a text that is no day, a station beyond the limit or a day too old to keep. The pointer
// holds until a later call drops that day.
DaySummaries::Day *DaySummaries::DayOf(const std::string &station, const std::string &day) {
    if (!IsDay(day))
        return nullptr;
    auto found = days_.find(station);
    if (found == days_.end()) {
        if (days_.size() >= kStations) {
            if (!tooMany_)
                std::fprintf(stderr,
                             "ovik3-forward: records of more than %zu stations: the "
                             "tests of the others are not counted in a summary\n",
                             kStations);
            tooMany_ = true;
            return nullptr;
        }
        found = days_.emplace(station, std::map<std::string, Day>()).first;
    }
    std::map<std::string, Day> &days = found->second;
    if (days.find(day) == days.end()) {
        // The newest days are kept; a test of a day older than all of them
        // (a clock far behind) is counted nowhere.
        if (days.size() >= kDays && day < days.begin()->first)
            return nullptr;
        days[day];
        // With seven days kept, an eighth pushes out the smallest key. That is never the day just
        // added, since one older than the rest was turned away above.
        if (days.size() > kDays)
            days.erase(days.begin());
    }
    Day *d = &days[day];
    d->dirty = true;
    return d;
}

// Both steps are needed: a day that is not dirty is skipped before published_ is looked at, and a
// dirty one is still not sent while published_ holds the same payload.
void DaySummaries::Republish() {
    published_.clear();
    for (auto &[station, days] : days_)
        for (auto &[day, d] : days)
            d.dirty = true;
}

void DaySummaries::Ended(const TestRow &row, bool live) {
    if (Day *day = DayOf(row.station, *TallyKey(row, TallyBy::kDay)))
        day->count.Add(row);
    // Tests read again after a restart rebuild the counts above but are not queued a second time.
    if (!live)
        return;
    if (waiting_.size() >= kWaiting) {
        waiting_.pop_front();
        // Only the first loss is reported here. PublishTests prints the total once the queue is
        // empty and resets it, so a later overflow is reported anew.
        if (dropped_++ == 0)
            std::fprintf(stderr,
                         "ovik3-forward: more than %zu finished tests wait for the "
                         "broker: the oldest are not published on the tests topic\n",
                         kWaiting);
    }
    waiting_.emplace_back(StationTopic(TopicLevel(row.station), kTestsLeaf),
                          FinishedTestJson(row, source_));
}

void DaySummaries::Forwarded(const std::string &line) {
    JsonObject record;
    if (!ReadFlatJsonObject(line, &record))
        return;
    const std::string time = RecordText(record, "time");
    if (time.size() < 10)
        return;
    Day *day = DayOf(RecordText(record, "station"), time.substr(0, 10));
    // Times compare as text, so a record arriving late does not move the last time back.
    if (day && time > day->last)
        day->last = time;
}

bool DaySummaries::PublishTests(Broker *broker) {
    while (!waiting_.empty()) {
        std::string why;
        if (broker->Publish(waiting_.front().first, waiting_.front().second, false, &why) < 0)
            return false;
        // Removed only after a successful publish, so a failed test stays in front and the order
        // is kept.
        waiting_.pop_front();
    }
    if (dropped_ > 0) {
        std::fprintf(stderr,
                     "ovik3-forward: %ld finished test(s) were not published on the "
                     "tests topic (the records were)\n",
                     dropped_);
        dropped_ = 0;
    }
    return true;
}

std::string DaySummaries::Payload(const std::string &station, const std::string &day,
                                  const TallyFigures &count, const std::string &last) const {
    return "{\"station\": " + JsonName(station) + ", \"day\": " + JsonName(day) +
           ", \"source\": " + JsonName(source_) + ", " + TestCountJson(count) +
           ", \"last_record\": " + (last.empty() ? "null" : JsonName(last)) + "}";
}

bool DaySummaries::PublishSummaries(Broker *broker, const std::vector<TestRow> &open) {
    // The open tests by their station and day.
    std::map<std::pair<std::string, std::string>, std::vector<const TestRow *>> opens;
    for (const TestRow &row : open)
        opens[{row.station, *TallyKey(row, TallyBy::kDay)}].push_back(&row);
    for (auto &[station, days] : days_) {
        const std::string level = TopicLevel(station);
        for (auto &[day, d] : days) {
            // A day counted anew only when it changed: its own tests, or
            // those still open as they stand now.
            const auto o = opens.find({station, day});
            // The rows of the day's open tests, joined, serve as a fingerprint: a test that opens,
            // changes or ends makes it differ from the one stored at the last publish.
            std::string now;
            if (o != opens.end())
                for (const TestRow *row : o->second)
                    now += TestRowJson(*row);
            if (!d.dirty && now == d.opens)
                continue;
            const std::string payload =
                Payload(station, day,
                        o == opens.end() ? d.count.Figures() : d.count.With(o->second), d.last);
            const std::string topic = StationTopic(level, kSummaryLeaf) + "/" + day;
            std::vector<std::string> topics = {topic};
            // Compares addresses of map keys: true for the station's last, newest day, which also
            // goes to the topic without a day.
            if (&day == &days.rbegin()->first)
                topics.push_back(StationTopic(level, kSummaryLeaf));
            for (const std::string &t : topics) {
                std::string &was = published_[t];
                if (was == payload)
                    continue;
                std::string why;
                if (broker->Publish(t, payload, true, &why) < 0) {
                    // After a failure the broker's copy is uncertain. Emptied, the entry matches
                    // no payload, so even a return to the earlier one is sent.
                    was.clear();
                    return false;
                }
                was = payload;
            }
            // Reached only when the day's topics are done; after a failure between two topics the
            // day stays dirty, and the next call skips the one already sent.
            d.dirty = false;
            d.opens = std::move(now);
        }
    }
    return true;
}
