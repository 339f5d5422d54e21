// ovik3-forward: the results journal's records to a plant's MQTT broker, as
// the journal holds them, at least once and in order; its position kept only
// once the broker acknowledged. A stand never waits on it: the stands write
// their journal, this program reads it.
#include "broker/broker.h"
#include "broker/broker_choice.h"
#include "broker/topics.h"
#include "forward/day_summary.h"
#include "forward/folder_claim.h"
#include "forward/journal_tail.h"
#include "forward/position.h"
#include "forward/status.h"
#include "forward/topic_level.h"
#include "journal/day_files.h"
#include "journal/report.h"
#include "platform/settings/settings.h"
#include "platform/system/deadline.h"
#include "platform/system/process.h"
#include "platform/text/json_text.h"
#include "platform/text/native_strings.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: ovik3-forward --broker mqtt://HOST[:PORT] | mqtts://HOST[:PORT]\n"
                      "                     [--results DIR] [--user NAME --password-file FILE]\n"
                      "                     [--cafile FILE] [--state FILE] [--station NAME]\n"
                      "                     [--day-grace SECONDS]\n";

volatile std::sig_atomic_t g_ended = 0;
volatile std::sig_atomic_t g_connecting = 0;
int g_wake[2] = {-1, -1};

void Ended(int) {
    // A connect in progress blocks in the system: nothing is in flight then,
    // and the position is kept, so the program may end at once.
    if (g_connecting)
        _exit(0);
    g_ended = 1;
    EndAllWaits();
    const char byte = 0;
    (void)!write(g_wake[1], &byte, 1);
}

struct Options {
    BrokerChoice broker;
    std::string results, state, station, dayGrace;
    // How long a day file is still followed after a newer one appeared and
    // it went quiet: stands whose clocks are behind write their day's last
    // records into it meanwhile.
    double dayGraceSeconds = 15 * 60.0;
};

bool Parse(int argc, char **argv, Options *o, std::string *error) {
    // The keys the forwarder reads: a fault in a port's line is said, and
    // stops nothing.
    SetSettingsKeysRead(kReadsBroker | kReadsResults | kReadsStation);
    const Settings s = LoadSettings();
    if (!s.errors.empty()) {
        *error = s.errors.front();
        return false;
    }
    for (const std::string &warning : s.warnings)
        std::fprintf(stderr, "ovik3-forward: warning: %s (not read by ovik3-forward)\n",
                     warning.c_str());
    o->broker = BrokerChoiceFromSettings(s);
    o->results = s.results.value;
    o->station = s.station.value;
    const struct {
        const char *name;
        std::string *value;
    } options[] = {{"--results", &o->results},
                   {"--state", &o->state},
                   {"--station", &o->station},
                   {"--day-grace", &o->dayGrace}};
    for (int i = 1; i < argc; ++i) {
        const int broker = TakeBrokerOption(argc, argv, &i, &o->broker);
        if (broker == 1)
            continue;
        std::string *value = nullptr;
        for (const auto &option : options)
            if (!std::strcmp(argv[i], option.name))
                value = option.value;
        if (broker < 0 || !value || i + 1 == argc) {
            *error =
                std::string(broker < 0 || value ? "a value is missing after " : "unknown option ") +
                argv[i];
            return false;
        }
        *value = argv[++i];
    }
    if (!BrokerChoiceValid(o->broker, error))
        return false;
    if (o->results.empty()) {
        *error = "no results folder: --results, or results in ovik3.conf";
        return false;
    }
    if (!o->dayGrace.empty()) {
        char *end = nullptr;
        o->dayGraceSeconds = std::strtod(o->dayGrace.c_str(), &end);
        if (*end || !(o->dayGraceSeconds >= 0.0 && o->dayGraceSeconds <= 7 * 86400.0)) {
            *error = "--day-grace " + o->dayGrace + ": seconds, 0 to 604800";
            return false;
        }
    }
    if (o->station.empty())
        o->station = StationName();
    const std::string fault = StationNameFault(o->station);
    if (!fault.empty()) {
        *error = "the station name \"" + TopicLevel(o->station) + "\" cannot be one: " + fault +
                 " (station in ovik3.conf, or --station)";
        return false;
    }
    return true;
}

std::string Field(const std::string &line, const char *key) {
    JsonObject object;
    if (!ReadFlatJsonObject(line, &object))
        return "";
    const auto found = object.find(key);
    return found != object.end() && found->second.kind == JsonValue::kString ? found->second.text
                                                                             : "";
}

void Say(const std::string &text) {
    std::fprintf(stderr, "ovik3-forward: %s\n", text.c_str());
}

class Forwarder {
  public:
    Forwarder(const Options &o, Broker *broker, const Positions &from, ForwarderStatus *status)
        : o_(o), broker_(broker), status_(status), acked_(from),
          tail_(o.results, from, o.dayGraceSeconds),
          breakTopic_(StationTopic(TopicLevel(o.station), kBreakLeaf)),
          tests_(
              ReportFilter(), [this](const TestRow &row) { Ended(row); }, &warnings_, false),
          summaries_(status->Source()) {
        ReadForwarded();
        live_ = true;
    }

    // Publishes what the journal holds and the broker has not acknowledged;
    // true while connected.
    bool Step(int watch) {
        std::string why;
        while (inflight_.size() < kWindow) {
            TailRecord record;
            const JournalTail::Result r = tail_.Next(&record, &why);
            if (r == JournalTail::kBroken) {
                Say(why + ": published no further until a person looks");
                status_->Failed("cut", why);
                const int mid = PublishBreak(why, record.before, nullptr);
                if (mid < 0)
                    return false;
                inflight_.push_back({mid, record.before, false, {}, breakTopic_});
            } else if (r == JournalTail::kFailed) {
                if (why != failed_)
                    Say(why);
                failed_ = why;
                status_->Failed("folder", why);
                break;
            } else if (r == JournalTail::kNothing) {
                failed_.clear();
                break;
            } else {
                if (!record.broken.empty()) {
                    Say(record.broken + (record.skip ? "" : "; published, and on from it"));
                    status_->Failed(record.skip ? "torn" : "chain", record.broken);
                    const int mid = PublishBreak(record.broken, record.before,
                                                 record.skip ? &record.line : nullptr);
                    if (mid < 0)
                        return false;
                    inflight_.push_back(
                        {mid, record.skip ? record.after : record.before, false, {}, breakTopic_});
                    if (record.skip)
                        continue;
                }
                const std::string topic =
                    StationTopic(TopicLevel(Field(record.line, "station")), kRecordsLeaf);
                // Which folder and file it is of: a subscriber tells a copy
                // from a conflict, and sees the gaps of each file's chain.
                const int mid =
                    broker_->Publish(topic, record.line, false, &why,
                                     {{"source", status_->Source()},
                                      {"file", "ovik3-" + record.before.day + ".jsonl"}});
                if (mid < 0)
                    return false;
                inflight_.push_back({mid, record.after, false, std::move(record.line), topic});
            }
        }
        const bool idle = inflight_.empty();
        if (idle) {
            const std::vector<std::string> left = tail_.Leave();
            for (const std::string &day : left)
                acked_.erase(day);
            if (!left.empty()) {
                dirty_ = true;
                Save();
            }
        }
        if (idle && testsChanged_ && !PublishTests())
            return false;
        if (!broker_->Run(idle ? 1000 : 50, idle ? watch : -1, &why)) {
            lost_ = why;
            return false;
        }
        Acknowledged(broker_->TakeAcknowledged());
        if (!summaries_.PublishTests(broker_))
            return false;
        if (Refused(broker_->TakeRefused()))
            return false;
        // A status not sent now is sent with the next change or connect; a
        // lost connection is the network's to tell.
        status_->Publish(broker_, inflight_.empty(), &why);
        return true;
    }
    // Whether the connection was left because the broker refused a record:
    // said already, and tried again after a growing pause.
    bool Denied() const { return denied_; }
    // After an outage: on from what the broker acknowledged.
    void Resume() {
        inflight_.clear();
        denied_ = false;
        tail_ = JournalTail(o_.results, acked_, o_.dayGraceSeconds);
        // A broker that came back without its store has lost the retained
        // tests: they are published anew (only those of the recent days).
        published_.clear();
        summaries_.Republish();
        testsChanged_ = true;
    }
    const std::string &Lost() const { return lost_; }
    bool Save() {
        std::string why;
        if (o_.state.empty() || !dirty_)
            return true;
        if (!SavePositions(o_.state, acked_, &why)) {
            // A full disk: said once and tried again with the next
            // acknowledgement. Publishing goes on; what is not kept is sent
            // again after a restart, which subscribers drop as a copy.
            if (why != unsaved_)
                Say(why + "; the position is not kept until it can be written");
            status_->Failed("disk", why);
            unsaved_ = why;
            return false;
        }
        if (!unsaved_.empty())
            Say(o_.state + ": the position is kept again");
        unsaved_.clear();
        dirty_ = false;
        return true;
    }

    void Acknowledged(const std::vector<int> &mids) {
        for (int mid : mids)
            for (Flight &f : inflight_)
                if (f.mid == mid)
                    f.acked = true;
        while (!inflight_.empty() && inflight_.front().acked) {
            const Flight &f = inflight_.front();
            if (!deniedAt_.empty() && deniedAt_ == At(f.after)) {
                Say("the broker takes " + f.topic + " again");
                deniedAt_.clear();
            }
            if (!f.line.empty())
                Forwarded(f.line, f.after);
            acked_[f.after.day] = f.after;
            status_->At(f.after);
            inflight_.pop_front();
            dirty_ = true;
        }
        if (dirty_ && (inflight_.empty() || MonotonicSeconds() - savedAt_ > 0.2)) {
            Save();
            savedAt_ = MonotonicSeconds();
        }
    }

  private:
    static constexpr size_t kWindow = 64;
    struct Flight {
        int mid;
        Position after;
        bool acked;
        std::string line; // a record's, for the tests
        std::string topic;
    };
    static std::string At(const Position &p) {
        return "ovik3-" + p.day + ".jsonl at " + std::to_string(p.offset);
    }

    // A record the broker refused (its ACL, a quota) is not delivered: the
    // position stays before it and the connection is left, to send it again
    // after a pause. Said once, not at every try.
    bool Refused(const std::vector<Broker::Refusal> &refusals) {
        for (const Broker::Refusal &r : refusals)
            for (const Flight &f : inflight_)
                if (f.mid == r.mid) {
                    const std::string why = "the broker refused " + f.topic + ": " + r.why;
                    if (deniedAt_ != At(f.after) || deniedWhy_ != why)
                        Say(why + "; the position stays before it (up to " + At(f.after) +
                            "), tried again");
                    deniedAt_ = At(f.after);
                    deniedWhy_ = why;
                    lost_ = why;
                    denied_ = true;
                    status_->Failed("denied", why);
                    return true;
                }
        return false;
    }

    // Where the journal does not go on as its chain says, retained: the
    // latest break, for a person to look at. The line stepped over is in it
    // (up to a record's size), so that nothing of the journal is lost here.
    int PublishBreak(const std::string &why, const Position &at, const std::string *skipped) {
        constexpr size_t kShown = 4096;
        const std::string payload =
            "{\"time\": " + JsonName(LocalTimeIso8601()) +
            ", \"file\": " + JsonName("ovik3-" + at.day + ".jsonl") +
            ", \"offset\": " + std::to_string(at.offset) +
            ", \"after_seq\": " + std::to_string(at.seq) + ", \"why\": " + JsonName(why) +
            ", \"line\": " + (skipped ? JsonName(skipped->substr(0, kShown)) : "null") +
            ", \"line_bytes\": " + (skipped ? std::to_string(skipped->size()) : "null") + "}";
        std::string error;
        return broker_->Publish(breakTopic_, payload, true, &error);
    }

    // The tests are those of the records the broker acknowledged, in their
    // order: a file changed behind the forwarder's back changes none. Held
    // here: each device's latest ended test, and its open one in the reader.
    void Forwarded(const std::string &line, const Position &at) {
        Take(line, at.day, static_cast<int>(at.seq), "ovik3-" + at.day + ".jsonl");
        testsChanged_ = true;
        for (const std::string &warning : warnings_)
            Say(warning);
        warnings_.clear();
    }

    // A record forwarded, to what the status, the summaries and the tests
    // make of it.
    void Take(const std::string &line, const std::string &day, int number,
              const std::string &where) {
        status_->Carried(Field(line, "station"));
        summaries_.Forwarded(line);
        tests_.Line(line, day, number, where);
    }

    // At the start, the records already forwarded: the folder read once, up
    // to the positions kept (from the day before the first, where a test
    // may have begun).
    void ReadForwarded() {
        if (acked_.empty())
            return;
        std::vector<DayFile> days;
        std::string error;
        if (!ListDayFiles(o_.results, DayBefore(acked_.begin()->first), "", &days, &error)) {
            Say(error);
            return;
        }
        for (const DayFile &day : days) {
            const auto kept = acked_.find(day.day);
            if (kept == acked_.end() && day.day > acked_.begin()->first)
                continue; // not forwarded yet
            const long end = kept == acked_.end() ? -1 : kept->second.offset;
            long offset = 0;
            const std::string where = Utf8FromPath(day.path);
            ReadLinesWhile(
                day.path,
                [&](const std::string &line, int number) {
                    offset += static_cast<long>(line.size()) + 1;
                    if (end >= 0 && offset > end)
                        return false;
                    Take(line, day.day, number, where);
                    return true;
                },
                &warnings_);
        }
        warnings_.clear(); // said when they were forwarded
        testsChanged_ = true;
    }

    static std::string TestTopic(const TestRow &row) {
        return DeviceTestTopic(TopicLevel(row.station), TopicLevel(row.port),
                               std::to_string(row.address));
    }
    // Tests end out of their order (a refused start before the test it left
    // running): the device's latest is the one started last.
    using TestOrder = std::pair<std::string, long>; // its start's day and seq
    static TestOrder OrderOf(const TestRow &row) {
        const size_t hash = row.test.find('#');
        return {row.test.substr(0, hash),
                hash == std::string::npos ? 0 : std::atol(row.test.c_str() + hash + 1)};
    }
    struct Latest {
        TestOrder order;
        std::string payload;
    };
    static void Keep(std::map<std::string, Latest> *latest, const TestRow &row) {
        Latest &l = (*latest)[TestTopic(row)];
        const TestOrder order = OrderOf(row);
        if (l.payload.empty() || !(order < l.order))
            l = {order, TestRowJson(row)};
    }
    void Ended(const TestRow &row) {
        Keep(&ended_, row);
        summaries_.Ended(row, live_);
    }

    // The latest test of each device, retained: its open one as it stands,
    // or else its latest ended.
    bool PublishTests() {
        testsChanged_ = false;
        std::map<std::string, Latest> latest = ended_;
        std::vector<TestRow> open;
        tests_.Open([&latest, &open](const TestRow &row) {
            Keep(&latest, row);
            open.push_back(row);
        });
        for (const auto &[topic, test] : latest) {
            if (published_[topic] == test.payload)
                continue;
            std::string why;
            if (broker_->Publish(topic, test.payload, true, &why) < 0)
                return false;
            published_[topic] = test.payload;
        }
        return summaries_.PublishSummaries(broker_, open);
    }
    static std::string DayBefore(const std::string &day) {
        std::tm t = {};
        if (std::sscanf(day.c_str(), "%d-%d-%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3)
            return "";
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_mday -= 1;
        t.tm_hour = 12;
        std::mktime(&t);
        char out[16];
        std::strftime(out, sizeof out, "%Y-%m-%d", &t);
        return out;
    }

    const Options &o_;
    Broker *broker_;
    ForwarderStatus *status_;
    Positions acked_;
    JournalTail tail_;
    std::deque<Flight> inflight_;
    std::string breakTopic_;
    bool dirty_ = false, denied_ = false;
    double savedAt_ = 0.0;
    std::string deniedAt_, deniedWhy_; // the refused record said last
    std::string failed_, lost_, unsaved_;
    std::map<std::string, std::string> published_;
    std::vector<std::string> warnings_;
    TestReader tests_;
    std::map<std::string, Latest> ended_; // each device's latest ended test
    bool testsChanged_ = false;
    DaySummaries summaries_;
    bool live_ = false; // false while the records forwarded before the start are read again
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    std::string error;
    if (!Parse(argc, argv, &o, &error)) {
        Say(error);
        std::fputs(kUsage, stderr);
        return 2;
    }
    Broker::Options b;
    if (!BrokerOptionsOf(o.broker, &b, &error)) {
        Say(error);
        return 1;
    }
    Positions from;
    if (!o.state.empty() && !LoadPositions(o.state, &from, &error)) {
        Say(error);
        return 1;
    }
    FolderClaim claim;
    std::string warning;
    if (!ClaimFolder(o.results, o.station, &claim, &error, &warning)) {
        Say(error);
        return 1;
    }
    if (!warning.empty())
        Say(warning);
    b.clientId = claim.clientId;
    ForwarderStatus status(StationTopic(TopicLevel(o.station), kForwarderLeaf),
                           {claim.host, claim.folder, claim.source, claim.clientId});
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction end = {};
    end.sa_handler = Ended;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &end, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // New records wake the wait: the journal's files are written in place.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        inotify_add_watch(watch, o.results.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);

    Broker broker(b);
    Forwarder forwarder(o, &broker, from, &status);
    double backoff = 1.0, outageSince = -1.0;
    std::string outage;
    while (!g_ended) {
        bool fatal = false;
        // The will says what was known at the connect.
        broker.SetWill(status.Topic(), status.Payload(false, true));
        g_connecting = 1;
        const bool connected = broker.Connect(5.0, &error, &fatal);
        g_connecting = 0;
        if (!connected) {
            if (fatal) {
                Say(o.broker.url + ": " + error);
                return 1;
            }
            if (outageSince < 0.0)
                outageSince = MonotonicSeconds();
            if (error != outage)
                Say(o.broker.url + ": " + error + "; trying again");
            status.Failed("broker", error);
            outage = error;
            pollfd wake = {g_wake[0], POLLIN, 0};
            poll(&wake, 1, static_cast<int>(backoff * 1000));
            backoff = std::min(backoff * 2, 30.0);
            continue;
        }
        if (outageSince >= 0.0) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", MonotonicSeconds() - outageSince);
            Say(o.broker.url + ": connected again after " + seconds + " s");
        }
        outageSince = -1.0;
        outage.clear();
        const double connectedAt = MonotonicSeconds();
        status.PublishNow(&broker, true, &error);
        forwarder.Resume();
        const int watchFd = watch >= 0 ? watch : g_wake[0];
        while (!g_ended && forwarder.Step(watchFd)) {
            char drain[4096];
            while (watch >= 0 && read(watch, drain, sizeof drain) > 0) {
            }
        }
        if (!g_ended) {
            const bool denied = forwarder.Denied();
            if (denied) {
                broker.Disconnect();
            } else {
                outageSince = MonotonicSeconds();
                outage = forwarder.Lost();
                Say(o.broker.url + ": " + outage + "; trying again");
                status.Failed("broker", outage);
            }
            // A connection the broker closes at once (another client with
            // this id takes its place, or the broker drops it), or a record
            // it refuses, is tried again after a pause that grows as in an
            // outage.
            if (denied || MonotonicSeconds() - connectedAt < 10.0) {
                pollfd wake = {g_wake[0], POLLIN, 0};
                poll(&wake, 1, static_cast<int>(backoff * 1000));
                backoff = std::min(backoff * 2, 30.0);
            } else {
                backoff = 1.0;
            }
        }
    }
    // A clean end: offline said, and what the broker acknowledged kept.
    if (broker.Connected()) {
        const int mid = status.PublishNow(&broker, false, &error);
        const Deadline deadline = Deadline::In(0.5);
        g_ended = 0; // the waits below are the last ones
        g_waitsEnded = 0;
        bool done = mid < 0;
        while (!done && !deadline.Passed() && broker.Run(50, -1, &error)) {
            // Records the broker acknowledged meanwhile are kept as sent.
            const std::vector<int> acked = broker.TakeAcknowledged();
            forwarder.Acknowledged(acked);
            done = std::find(acked.begin(), acked.end(), mid) != acked.end();
        }
        broker.Disconnect();
    }
    // A position that could not be kept is no clean end.
    return forwarder.Save() ? 0 : 1;
}
