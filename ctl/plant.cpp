#include "ctl/plant.h"

#include "broker/broker.h"
#include "broker/record_copies.h"
#include "broker/topics.h"
#include "ctl/output.h"
#include "platform/settings/settings.h"
#include "platform/system/deadline.h"
#include "platform/text/json_text.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <unistd.h>

namespace ctl {

namespace {

volatile std::sig_atomic_t g_ended = 0;

void Ended(int signal) {
    g_ended = signal;
    EndAllWaits();
}

struct Device {
    std::string time, result, dut, statusTime;
};
// By station, port and address.
using Key = std::tuple<std::string, std::string, int>;

// A forwarder as its retained status says (or the plain online/offline of
// an older one).
struct Forwarder {
    std::string payload; // as it came, to tell a change
    std::string state;   // online, offline
    std::vector<std::string> stations;
    std::string errorKind, errorTime; // its last error's
    bool will = false;                // its will: it knew only what it knew at its connect
};
// A station's day as its retained summary counts it.
struct Summary {
    std::string payload;
    std::string day, lastRecord;
    long tests = 0;
    std::optional<double> yield;
};
struct Conflict {
    RecordCopies::Record record, first;
};
// The conflicts kept for --json: the latest.
constexpr size_t kConflictsShown = 100;
// A forwarder's last error is shown beside it for this long.
constexpr double kErrorShownSeconds = 60 * 60;

// A stand with no test for this long is marked quiet; offline and without
// one for this long it is marked gone.
constexpr double kQuietSeconds = 10 * 60;
constexpr double kGoneSeconds = 24 * 60 * 60;
// The least time between two drawings, and the most.
constexpr double kDrawSeconds = 0.25;
// The retained state comes in a burst: the first drawing waits for most of it.
constexpr double kFirstDrawSeconds = 0.2;
constexpr double kRedrawSeconds = 10;

// Seconds since the epoch of a record's time ("2026-12-16T09:14:03.512+01:00"),
// or -1 when it reads as none.
double EpochOf(const std::string &time) {
    int y, mo, d, h, mi, sec, oh = 0, om = 0;
    char sign = 'Z';
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6)
        return -1;
    const size_t zone = time.find_first_of("+-Z", 19);
    if (zone != std::string::npos) {
        sign = time[zone];
        if (sign != 'Z' && std::sscanf(time.c_str() + zone + 1, "%2d:%2d", &oh, &om) != 2)
            return -1;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    const double offset = (oh * 60 + om) * 60.0;
    return double(timegm(&tm)) - (sign == '+' ? offset : sign == '-' ? -offset : 0);
}

// "vor 12 min" for a time that many seconds ago; "-" for none.
std::string AgeText(double seconds) {
    if (seconds < 0)
        return "-";
    const long s = long(seconds);
    if (s < 60)
        return "vor " + std::to_string(s) + " s";
    if (s < 60 * 60)
        return "vor " + std::to_string(s / 60) + " min";
    if (s < 48 * 60 * 60)
        return "vor " + std::to_string(s / 3600) + " h";
    return "vor " + std::to_string(s / 86400) + " Tagen";
}

// Columns a UTF-8 text takes on a terminal: one a character, none for a
// combining mark.
size_t DisplayWidth(const std::string &utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        if (c == 0xCC ||
            (c == 0xCD && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xB0))
            continue; // U+0300..U+036F
        ++width;
    }
    return width;
}

using Row = std::vector<std::string>;

// The rows under their header, each column as wide as its widest cell.
std::string Table(const Row &header, const std::vector<Row> &rows) {
    std::vector<size_t> widths;
    for (const std::string &cell : header)
        widths.push_back(DisplayWidth(cell));
    for (const Row &row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    std::string out;
    const auto line = [&](const Row &row) {
        std::string text;
        for (size_t c = 0; c < row.size(); ++c) {
            text += row[c];
            if (c + 1 < row.size())
                text += std::string(widths[c] - DisplayWidth(row[c]) + 1, ' ');
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + "\n";
    };
    line(header);
    for (const Row &row : rows)
        line(row);
    return out;
}

std::string PropertyOf(const Broker::Message &m, const char *name) {
    for (const auto &[key, value] : m.properties)
        if (key == name)
            return value;
    return "";
}

// Today in the stands' form (YYYY-MM-DD), as this machine's clock says.
std::string Today(double now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

// Stations are keyed by their names, the topics' levels read back.
struct Plant {
    std::map<Key, Device> devices;
    std::map<std::string, Forwarder> forwarders; // by the forwarder's own station
    std::map<std::string, Summary> summaries;
    RecordCopies copies;
    long copiesDropped = 0;
    std::deque<Conflict> conflicts;
    std::map<std::string, long> conflictsOf; // by station

    static Forwarder ForwarderFrom(const std::string &payload) {
        Forwarder f;
        f.payload = payload;
        JsonObject status;
        if (!ReadJsonObject(payload, &status) || status["state"].kind != JsonValue::kString) {
            f.state = payload; // the plain word of a forwarder before the status
            return f;
        }
        f.state = status["state"].text;
        f.will = status["will"].kind == JsonValue::kBool && status["will"].number != 0.0;
        JsonArray stations;
        if (status["stations"].kind == JsonValue::kArray &&
            ReadJsonArray(status["stations"].text, &stations))
            for (const JsonValue &station : stations)
                if (station.kind == JsonValue::kString)
                    f.stations.push_back(station.text);
        JsonObject error;
        if (status["last_error"].kind == JsonValue::kObject &&
            ReadJsonObject(status["last_error"].text, &error)) {
            f.errorKind = error["kind"].text;
            f.errorTime = error["time"].text;
        }
        return f;
    }

    static Summary SummaryFrom(const std::string &payload) {
        Summary s;
        s.payload = payload;
        JsonObject summary;
        if (!ReadJsonObject(payload, &summary))
            return s;
        s.day = summary["day"].text;
        s.lastRecord = summary["last_record"].text;
        s.tests = static_cast<long>(summary["tests"].number);
        if (summary["yield"].kind == JsonValue::kNumber)
            s.yield = summary["yield"].number;
        return s;
    }

    // A record: a copy is dropped, a conflict kept and shown.
    bool TakeRecord(const std::string &station, const Broker::Message &m) {
        RecordCopies::Record record, first;
        if (!RecordPlace(station, m.payload, PropertyOf(m, "source"), PropertyOf(m, "file"),
                         &record))
            return false;
        switch (copies.Take(record, &first)) {
        case RecordCopies::kNew:
            return false;
        case RecordCopies::kCopy:
            ++copiesDropped;
            return false;
        case RecordCopies::kConflict:
            break;
        }
        conflicts.push_back({record, first});
        if (conflicts.size() > kConflictsShown)
            conflicts.pop_front();
        ++conflictsOf[station];
        return true;
    }

    // Takes a message of the topics subscribed; false when it changed nothing.
    bool Take(const Broker::Message &m) {
        const std::vector<std::string> levels = TopicLevels(m.topic);
        const std::string station = levels.size() > 1 ? NameOfLevel(levels[1]) : "";
        if (levels.size() == 3 && levels[2] == kForwarderLeaf) {
            Forwarder &known = forwarders[station];
            const bool changed = known.payload != m.payload;
            Forwarder next = ForwarderFrom(m.payload);
            // A will names the stations of its connect, none at a first one:
            // those heard since are still its forwarder's.
            if (next.will)
                for (const std::string &carried : known.stations)
                    if (std::find(next.stations.begin(), next.stations.end(), carried) ==
                        next.stations.end())
                        next.stations.push_back(carried);
            known = std::move(next);
            return changed;
        }
        if (levels.size() == 3 && levels[2] == kSummaryLeaf) {
            const bool changed = summaries[station].payload != m.payload;
            summaries[station] = SummaryFrom(m.payload);
            return changed;
        }
        if (levels.size() == 3 && levels[2] == kRecordsLeaf)
            return TakeRecord(station, m);
        JsonObject test;
        if (levels.size() != 5 || levels[4] != kTestLeaf || !ReadFlatJsonObject(m.payload, &test))
            return false;
        Device d{test["time"].text, test["result"].text, test["dut"].text,
                 test["status_time"].text};
        Device &kept = devices[Key{station, NameOfLevel(levels[2]), std::atoi(levels[3].c_str())}];
        const bool changed = kept.time != d.time || kept.result != d.result || kept.dut != d.dut ||
                             kept.statusTime != d.statusTime;
        kept = d;
        return changed;
    }

    // The forwarder that carries the station: its own, or else one whose
    // status lists it (a shared folder's), an online one before others.
    // *via is the forwarder's station where it is another's.
    const Forwarder *ForwarderFor(const std::string &station, std::string *via) const {
        via->clear();
        const auto own = forwarders.find(station);
        if (own != forwarders.end())
            return &own->second;
        const Forwarder *found = nullptr;
        for (const auto &[name, f] : forwarders)
            if (std::find(f.stations.begin(), f.stations.end(), station) != f.stations.end() &&
                (!found || (found->state != "online" && f.state == "online"))) {
                found = &f;
                *via = name;
            }
        return found;
    }

    // When the station was last heard of: its devices' latest, and the last
    // record its summary counted.
    double LastOf(const std::string &station, double devicesLast) const {
        const auto s = summaries.find(station);
        return s == summaries.end() ? devicesLast
                                    : std::max(devicesLast, EpochOf(s->second.lastRecord));
    }

    // "" while the stand is live, "still" when nothing came from it for a
    // while or its forwarder is offline, "weg" when it is offline and old;
    // "Konflikt" besides where another record came in one's place.
    std::string Mark(const std::string &station, double lastEpoch, double now) const {
        std::string via;
        const Forwarder *f = ForwarderFor(station, &via);
        const bool offline = f && f->state != "online";
        const double last = LastOf(station, lastEpoch);
        const double age = last < 0 ? -1 : now - last;
        std::string mark;
        if (offline && (age < 0 || age > kGoneSeconds))
            mark = "weg";
        else if (offline || age < 0 || age > kQuietSeconds)
            mark = "still";
        if (conflictsOf.count(station))
            mark += (mark.empty() ? "" : ", ") + std::string("Konflikt");
        return mark;
    }
    static bool Gone(const std::string &mark) { return mark.rfind("weg", 0) == 0; }

    // Its state, the forwarder it is carried by where another's, and a
    // recent error's kind.
    std::string ForwarderOf(const std::string &station, double now) const {
        std::string via;
        const Forwarder *f = ForwarderFor(station, &via);
        if (!f)
            return "-";
        std::string cell = PrintableName(f->state);
        if (!via.empty())
            cell += " (" + PrintableName(via) + ")";
        const double error = EpochOf(f->errorTime);
        if (!f->errorKind.empty() && error >= 0 && now - error < kErrorShownSeconds)
            cell += ", " + PrintableName(f->errorKind);
        return cell;
    }
    std::string StateOf(const std::string &station) const {
        std::string via;
        const Forwarder *f = ForwarderFor(station, &via);
        return f ? f->state : "";
    }

    // Today's tests and yield from the station's summary: "-" where it
    // counts another day.
    std::pair<std::string, std::string> TodayOf(const std::string &station, double now) const {
        const auto s = summaries.find(station);
        if (s == summaries.end() || s->second.day != Today(now))
            return {"-", "-"};
        return {std::to_string(s->second.tests),
                s->second.yield ? FixedNumber(*s->second.yield * 100, 1) + " %" : "-"};
    }

    static double LastEpoch(const Device &d) {
        return std::max(EpochOf(d.time), EpochOf(d.statusTime));
    }

    static std::string Shown(const std::string &time) {
        std::string t = time.substr(0, 19);
        if (t.size() > 10 && t[10] == 'T')
            t[10] = ' ';
        return t.empty() ? "-" : PrintableName(t);
    }

    // One row a station: its latest test, and its devices' results folded
    // in; stands that are gone come last. With devices, one row a device.
    std::string Text(bool eachDevice, double now) const {
        std::vector<Row> live, gone;
        if (eachDevice) {
            std::map<std::string, bool> shown;
            for (const auto &[key, d] : devices) {
                const auto &[station, port, address] = key;
                const std::string mark = Mark(station, LastEpoch(d), now);
                (Gone(mark) ? gone : live)
                    .push_back({PrintableName(station), PrintableName(port),
                                std::to_string(address), Shown(d.time),
                                AgeText(EpochOf(d.time) < 0 ? -1 : now - EpochOf(d.time)),
                                d.dut.empty() ? "-" : PrintableName(d.dut), PrintableName(d.result),
                                ForwarderOf(station, now), mark});
                shown[station] = true;
            }
            for (const std::string &station : Stations())
                if (!shown.count(station)) {
                    const std::string mark = Mark(station, -1, now);
                    (Gone(mark) ? gone : live)
                        .push_back({PrintableName(station), "-", "-", "-", "-", "-", "-",
                                    ForwarderOf(station, now), mark});
                }
            live.insert(live.end(), gone.begin(), gone.end());
            return Table(
                {"station", "port", "addr", "last test", "age", "DUT", "result", "forwarder", ""},
                live);
        }
        struct Stand {
            const Key *latestKey = nullptr;
            const Device *latest = nullptr;
            double last = -1;
            std::map<std::string, int> results;
            int count = 0;
        };
        std::map<std::string, Stand> stands;
        for (const auto &[key, d] : devices) {
            Stand &s = stands[std::get<0>(key)];
            ++s.count;
            ++s.results[d.result.empty() ? "-" : d.result];
            if (!s.latest || d.time > s.latest->time) {
                s.latest = &d;
                s.latestKey = &key;
            }
            s.last = std::max(s.last, LastEpoch(d));
        }
        for (const std::string &station : Stations())
            stands[station];
        for (const auto &[station, s] : stands) {
            std::string folded;
            for (const auto &[result, n] : s.results)
                folded +=
                    (folded.empty() ? "" : ", ") + std::to_string(n) + " " + PrintableName(result);
            const std::string mark = Mark(station, s.last, now);
            Row row{PrintableName(station), std::to_string(s.count)};
            if (s.latest) {
                const double start = EpochOf(s.latest->time);
                row.insert(row.end(), {PrintableName(std::get<1>(*s.latestKey)) + "/" +
                                           std::to_string(std::get<2>(*s.latestKey)),
                                       Shown(s.latest->time), AgeText(start < 0 ? -1 : now - start),
                                       s.latest->dut.empty() ? "-" : PrintableName(s.latest->dut),
                                       PrintableName(s.latest->result)});
            } else {
                row.insert(row.end(), {"-", "-", "-", "-", "-"});
            }
            const auto [today, yield] = TodayOf(station, now);
            row.insert(row.end() - 1, {today, yield});
            row.insert(row.end(), {folded.empty() ? "-" : folded, ForwarderOf(station, now), mark});
            (Gone(mark) ? gone : live).push_back(row);
        }
        live.insert(live.end(), gone.begin(), gone.end());
        return Table({"station", "devices", "latest", "last test", "age", "DUT", "today", "yield",
                      "result", "results", "forwarder", ""},
                     live);
    }

    // Every station heard of: by its devices, its forwarder's topic (but a
    // shared folder's server's), a forwarder's status that lists it, its
    // summary, a conflict.
    std::vector<std::string> Stations() const {
        std::map<std::string, bool> all;
        for (const auto &[key, d] : devices)
            all[std::get<0>(key)] = true;
        for (const auto &[station, f] : forwarders) {
            // A server that forwards a shared folder is no stand of its own
            // unless its records say so.
            if (f.stations.empty() ||
                std::find(f.stations.begin(), f.stations.end(), station) != f.stations.end())
                all[station] = true;
            for (const std::string &carried : f.stations)
                all[carried] = true;
        }
        for (const auto &[station, s] : summaries)
            all[station] = true;
        for (const auto &[station, n] : conflictsOf)
            all[station] = true;
        std::vector<std::string> names;
        for (const auto &[station, yes] : all)
            names.push_back(station);
        return names;
    }

    void PrintJson() const {
        std::string out;
        for (const auto &[key, d] : devices) {
            const auto &[station, port, address] = key;
            const std::string state = StateOf(station);
            out += std::string(out.empty() ? "" : ",") + "\n  {\"station\": " + JsonName(station) +
                   ", \"port\": " + JsonName(port) + ", \"address\": " + std::to_string(address) +
                   ", \"time\": " + JsonName(d.time) + ", \"result\": " + JsonName(d.result) +
                   ", \"dut\": " + (d.dut.empty() ? std::string("null") : JsonName(d.dut)) +
                   ", \"forwarder\": " + (state.empty() ? std::string("null") : JsonName(state)) +
                   "}";
        }
        // Each station's forwarder (its own or the one whose status lists
        // it), the one it is carried by, and its summary as it came.
        std::string stations, states;
        for (const std::string &station : Stations()) {
            std::string via;
            const Forwarder *f = ForwarderFor(station, &via);
            const auto s = summaries.find(station);
            stations +=
                std::string(stations.empty() ? "" : ",") + "\n  " + JsonName(station) +
                ": {\"forwarder\": " + (f ? JsonName(f->state) : "null") +
                ", \"via\": " + (via.empty() ? "null" : JsonName(via)) + ", \"summary\": " +
                (s == summaries.end() || s->second.day.empty() ? "null" : s->second.payload) +
                ", \"conflicts\": " +
                std::to_string(conflictsOf.count(station) ? conflictsOf.at(station) : 0) + "}";
        }
        for (const auto &[station, f] : forwarders)
            states += std::string(states.empty() ? "" : ", ") + JsonName(station) + ": " +
                      JsonName(f.state);
        std::string conflicted;
        for (const Conflict &c : conflicts)
            conflicted += std::string(conflicted.empty() ? "" : ",") +
                          "\n  {\"station\": " + JsonName(c.record.station) +
                          ", \"source\": " + JsonName(c.record.source) +
                          ", \"file\": " + JsonName(c.record.file) +
                          ", \"seq\": " + std::to_string(c.record.seq) +
                          ", \"hash\": " + JsonName(c.record.hash) +
                          ", \"first_station\": " + JsonName(c.first.station) +
                          ", \"first_hash\": " + JsonName(c.first.hash) + "}";
        std::printf("{\"devices\": [%s%s], \"forwarders\": {%s}, \"stations\": {%s%s}, "
                    "\"copies\": %ld, \"conflicts\": [%s%s]}\n",
                    out.c_str(), out.empty() ? "" : "\n", states.c_str(), stations.c_str(),
                    stations.empty() ? "" : "\n", copiesDropped, conflicted.c_str(),
                    conflicted.empty() ? "" : "\n");
    }
};

} // namespace

bool ParsePlantOptions(int argc, char **argv, int i, Invocation *inv, std::string *error) {
    inv->broker = BrokerChoiceFromSettings(LoadSettings());
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--json")) {
            inv->json = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--devices")) {
            inv->devices = true;
            continue;
        }
        if (TakeBrokerOption(argc, argv, &i, &inv->broker) != 1) {
            *error = std::string("plant takes --broker URL [--user NAME --password-file FILE] "
                                 "[--cafile FILE] [--devices|--json], not ") +
                     PrintableName(argv[i]);
            return false;
        }
    }
    return BrokerChoiceValid(inv->broker, error);
}

int ShowPlant(const Invocation &inv) {
    Broker::Options o;
    std::string why;
    o.clientId = "ovik3ctl-plant-" + std::to_string(getpid());
    // What it receives is small status and tests: a larger packet, which
    // MQTT would allow up to 256 MB, the broker does not send it.
    o.maxPacketBytes = 1 << 20;
    if (!BrokerOptionsOf(inv.broker, &o, &why)) {
        std::fprintf(stderr, "ovik3ctl: %s\n", why.c_str());
        return 1;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, Ended);
    Broker broker(o);
    bool fatal = false;
    if (!broker.Connect(5.0, &why, &fatal) ||
        !broker.Subscribe(StationTopic("+", kForwarderLeaf), &why) ||
        !broker.Subscribe(DeviceTestTopic("+", "+", "+"), &why) ||
        !broker.Subscribe(StationTopic("+", kSummaryLeaf), &why) ||
        // The records only for the copy rule: a conflict is shown.
        !broker.Subscribe(StationTopic("+", kRecordsLeaf), &why)) {
        std::fprintf(stderr, "ovik3ctl: %s: %s\n", inv.broker.url.c_str(), why.c_str());
        return 1;
    }
    Plant plant;
    // The retained state comes at once: --json takes what came until the
    // broker has been quiet a moment. The table is drawn at once and then at
    // most a few times a second however often messages come, and anew now and
    // then for the ages.
    const bool screen = isatty(STDOUT_FILENO);
    Deadline quiet = Deadline::In(0.5);
    const Deadline atMost = Deadline::In(3.0);
    Deadline nextDraw = Deadline::In(kFirstDrawSeconds);
    Deadline stale = Deadline::In(kRedrawSeconds);
    bool changed = true;
    while (!g_ended) {
        if (!broker.Run(inv.json || changed ? 50 : 250, -1, &why)) {
            std::fprintf(stderr, "ovik3ctl: %s: %s\n", inv.broker.url.c_str(), why.c_str());
            return 1;
        }
        for (const Broker::Message &m : broker.TakeMessages())
            if (plant.Take(m)) {
                changed = true;
                quiet = Deadline::In(0.5);
            }
        if (inv.json) {
            if (quiet.Passed() || atMost.Passed())
                break;
            continue;
        }
        if (g_ended) // every deadline has passed once a signal ended the waits
            break;
        if ((changed && nextDraw.Passed()) || stale.Passed()) {
            const std::string text = plant.Text(inv.devices, double(std::time(nullptr)));
            if (screen) {
                // Over the last drawing, line by line, so that it does not
                // flicker four times a second.
                std::string over = "\033[H";
                for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
                     start = end + 1)
                    over += text.substr(start, end - start) + "\033[K\n";
                std::printf("%s\033[J", over.c_str());
            } else {
                std::printf("\n%s", text.c_str());
            }
            std::fflush(stdout);
            changed = false;
            nextDraw = Deadline::In(kDrawSeconds);
            stale = Deadline::In(kRedrawSeconds);
            if (StandardOutputFailed())
                return 1;
        }
    }
    broker.Disconnect();
    if (inv.json) {
        plant.PrintJson();
        return StandardOutputFailed() ? 1 : 0;
    }
    return 128 + g_ended;
}

} // namespace ctl
