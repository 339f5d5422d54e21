// ovik3-witness: an outside witness of the plant's records. It follows every
// stand's records at the broker under a session the broker keeps for it,
// checks each results folder's day file's chain as the records come, and
// publishes for each folder (its source) and day a retained checkpoint signed
// with its own key: how far it saw the file go, with which hash, the breaks
// it saw, and the seq it did not see. A day rewritten or cut at its end
// afterwards no longer matches it (ovik3ctl results --verify --witness).
// It keeps nothing on disk: at the start it reads its own checkpoints back
// from the broker, each checked against its key.
#include "broker/broker.h"
#include "broker/broker_choice.h"
#include "broker/checkpoint.h"
#include "broker/folder_id.h"
#include "broker/retained.h"
#include "broker/topics.h"
#include "platform/settings/settings.h"
#include "platform/system/deadline.h"
#include "platform/system/process.h"
#include "witness/witnessed.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: ovik3-witness --key FILE [--broker mqtt://HOST[:PORT] | "
                      "mqtts://HOST[:PORT]]\n"
                      "                     [--user NAME --password-file FILE] [--cafile FILE]\n"
                      "       ovik3-witness --new-key FILE\n";

// A record is a journal's line: none is longer.
constexpr unsigned kRecordLimit = (1 << 20) + 4096;
// Day files followed at once with the hashes that tell a copy; and
// checkpoints kept at all (the oldest days' are let go beyond).
constexpr size_t kFollowed = 1024;
constexpr size_t kKept = 100000;
// A checkpoint is published once its file has been quiet this long, and
// while records come at most this often.
constexpr double kQuietSeconds = 0.5;
constexpr double kEverySeconds = 5.0;
constexpr double kLeastSeconds = 1.0;
// How long the broker keeps the session while the witness is away: what
// comes meanwhile waits for it, as far as the broker's queue goes.
constexpr unsigned kSessionSeconds = 30 * 24 * 3600;

volatile std::sig_atomic_t g_ended = 0;
volatile std::sig_atomic_t g_connecting = 0;
int g_wake[2] = {-1, -1};

void Ended(int) {
    // A connect blocks in the system: nothing is in flight then.
    if (g_connecting)
        _exit(0);
    g_ended = 1;
    EndAllWaits();
    const char byte = 0;
    (void)!write(g_wake[1], &byte, 1);
}

void Say(const std::string &text) {
    std::fprintf(stderr, "ovik3-witness: %s\n", text.c_str());
}

struct Options {
    BrokerChoice broker;
    std::string key, newKey;
};

bool Parse(int argc, char **argv, Options *o, std::string *error) {
    SetSettingsKeysRead(kReadsBroker);
    const Settings s = LoadSettings();
    if (!s.errors.empty()) {
        *error = s.errors.front();
        return false;
    }
    for (const std::string &warning : s.warnings)
        Say("warning: " + warning + " (not read by ovik3-witness)");
    o->broker = BrokerChoiceFromSettings(s);
    for (int i = 1; i < argc; ++i) {
        const int broker = TakeBrokerOption(argc, argv, &i, &o->broker);
        if (broker == 1)
            continue;
        std::string *value = !std::strcmp(argv[i], "--key")       ? &o->key
                             : !std::strcmp(argv[i], "--new-key") ? &o->newKey
                                                                  : nullptr;
        if (broker < 0 || !value || i + 1 == argc) {
            *error =
                std::string(broker < 0 || value ? "a value is missing after " : "unknown option ") +
                argv[i];
            return false;
        }
        *value = argv[++i];
    }
    if (!o->newKey.empty())
        return true;
    if (o->key.empty()) {
        *error = "no key: --key FILE (ovik3-witness --new-key FILE writes one)";
        return false;
    }
    return BrokerChoiceValid(o->broker, error);
}

// The file's day from its name, ovik3-YYYY-MM-DD.jsonl; "" for another name.
std::string DayOfFile(const std::string &file) {
    if (file.size() != 22 || file.compare(0, 6, "ovik3-") != 0 ||
        file.compare(16, 6, ".jsonl") != 0)
        return "";
    const std::string day = file.substr(6, 10);
    for (size_t i = 0; i < day.size(); ++i)
        if (i == 4 || i == 7 ? day[i] != '-' : (day[i] < '0' || day[i] > '9'))
            return "";
    return day;
}

class Witness {
  public:
    Witness(Broker *broker, const SigningKey &key) : broker_(broker), key_(key) {}

    // A checkpoint published before, as the broker kept it.
    void ReadBack(const Broker::Message &m) {
        std::string text, why;
        Checkpoint c;
        if (!OpenSignedCheckpoint(m.payload, key_.publicHex, &text, &why) ||
            !ReadCheckpoint(text, &c, &why) || CheckpointTopic(c.source, c.day) != m.topic) {
            Say(m.topic + ": " + (why.empty() ? "not the checkpoint of its topic" : why) +
                "; taken as none, and written anew with the next record");
            return;
        }
        files_.insert_or_assign(Key(c.source, c.day), File{WitnessedFile(c)});
        if (files_.size() > kKept)
            Bound();
    }
    size_t Kept() const { return files_.size(); }

    void Take(const Broker::Message &m) {
        const std::vector<std::string> levels = TopicLevels(m.topic);
        if (levels.size() != 3 || levels[0] != kTopicRoot || levels[2] != kRecordsLeaf)
            return;
        const auto property = [&m](const char *name) {
            for (const auto &[key, value] : m.properties)
                if (key == name)
                    return value;
            return std::string();
        };
        const std::string source = property("source"), file = property("file");
        const std::string day = DayOfFile(file);
        if (!IsSource(source) || day.empty()) {
            if (unnamed_.size() < 1000 && unnamed_.insert(levels[1]).second)
                Say(m.topic + ": records without their folder's source and file (from a "
                              "forwarder that does not name them): not witnessed");
            return;
        }
        auto it = files_.find(Key(source, day));
        if (it == files_.end()) {
            Checkpoint c;
            c.source = source;
            c.file = file;
            c.day = day;
            it = files_.emplace(Key(source, day), File{WitnessedFile(c)}).first;
        }
        File &f = it->second;
        f.takenAt = MonotonicSeconds();
        if (!f.followed) {
            f.followed = true;
            ++followed_;
        }
        if (f.witnessed.Take(m.payload, LocalTimeIso8601()))
            f.dirty = true;
        if (followed_ > kFollowed || files_.size() > kKept)
            Bound();
    }

    // Publishes the checkpoints due; false when the connection fails.
    bool Publish(bool all) {
        const double now = MonotonicSeconds();
        for (auto &[key, f] : files_) {
            if (!f.dirty)
                continue;
            const bool due =
                now - f.publishedAt >= kLeastSeconds &&
                (now - f.takenAt >= kQuietSeconds || now - f.publishedAt >= kEverySeconds);
            if (!all && !due)
                continue;
            const Checkpoint &c = f.witnessed.Now();
            Checkpoint signedOne = c;
            signedOne.witness = host_;
            std::string why;
            const int mid =
                broker_->Publish(CheckpointTopic(c.source, c.day),
                                 SignedCheckpoint(CheckpointJson(signedOne), key_), true, &why);
            if (mid < 0)
                return false;
            inflight_[mid] = key;
            f.dirty = false;
            f.publishedAt = now;
        }
        return true;
    }

    void Acknowledged(const std::vector<int> &mids) {
        for (int mid : mids)
            inflight_.erase(mid);
    }
    void Refused(const std::vector<Broker::Refusal> &refusals) {
        for (const Broker::Refusal &r : refusals) {
            const auto it = inflight_.find(r.mid);
            if (it == inflight_.end())
                continue;
            if (refused_ != r.why)
                Say("the broker refused the checkpoint of " + it->second + ": " + r.why +
                    " (the ACL must let this user write ovik3/witness/#); tried again");
            refused_ = r.why;
            if (auto f = files_.find(it->second); f != files_.end())
                f->second.dirty = true;
            inflight_.erase(it);
        }
    }
    // After the connection was lost: what was not acknowledged goes again.
    void Lost() {
        for (const auto &[mid, key] : inflight_)
            if (auto f = files_.find(key); f != files_.end())
                f->second.dirty = true;
        inflight_.clear();
    }
    bool Settled() const { return inflight_.empty(); }

  private:
    struct File {
        WitnessedFile witnessed;
        bool dirty = false, followed = false;
        double takenAt = 0.0, publishedAt = -1e9;
    };
    static std::string Key(const std::string &source, const std::string &day) {
        return day + " " + source; // the oldest days first
    }

    // Memory stays bounded: the files quiet longest keep only their last
    // hash, and beyond what is kept at all the oldest days go (their
    // checkpoints stay at the broker, published already).
    void Bound() {
        while (followed_ > kFollowed / 2) {
            File *quietest = nullptr;
            for (auto &[key, f] : files_)
                if (f.followed && !f.dirty && (!quietest || f.takenAt < quietest->takenAt))
                    quietest = &f;
            if (!quietest)
                break;
            quietest->witnessed.Forget();
            quietest->followed = false;
            --followed_;
        }
        bool said = false;
        for (auto it = files_.begin(); files_.size() > kKept && it != files_.end();) {
            if (it->second.dirty || it->second.followed) {
                ++it;
                continue;
            }
            if (!said)
                Say("more than " + std::to_string(kKept) +
                    " day files witnessed: the oldest days are let go (their checkpoints stay "
                    "at the broker)");
            said = true;
            it = files_.erase(it);
        }
    }

    Broker *broker_;
    const SigningKey &key_;
    const std::string host_ = ClientIdHost();
    std::map<std::string, File> files_;
    size_t followed_ = 0;
    std::map<int, std::string> inflight_; // checkpoints not yet acknowledged, by message id
    std::set<std::string> unnamed_;       // stations whose records name no source
    std::string refused_;
};

void Pause(double *backoff) {
    pollfd wake = {g_wake[0], POLLIN, 0};
    poll(&wake, 1, static_cast<int>(*backoff * 1000));
    *backoff = std::min(*backoff * 2, 30.0);
}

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
    if (!o.newKey.empty()) {
        if (!NewKeyPair(o.newKey, &error)) {
            Say(error);
            return 1;
        }
        std::printf("%s: the secret key (ovik3-witness --key)\n%s.pub: the public key "
                    "(witness_key in ovik3.conf where the journal is checked)\n",
                    o.newKey.c_str(), o.newKey.c_str());
        return 0;
    }
    SigningKey key;
    Broker::Options b;
    if (!ReadSigningKey(o.key, &key, &error) || !BrokerOptionsOf(o.broker, &b, &error)) {
        Say(error);
        return 1;
    }
    // The same session across restarts: one id for this host and key.
    b.clientId = "ovik3-witness-" + ClientIdHost() + "-" + key.publicHex.substr(0, 12);
    b.maxPacketBytes = kRecordLimit;
    Broker::Options readBack = b;
    readBack.clientId += "-start";
    b.sessionSeconds = kSessionSeconds;

    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction end = {};
    end.sa_handler = Ended;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &end, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Broker broker(b);
    Witness witness(&broker, key);
    bool readBackDone = false;
    double backoff = 1.0;
    std::string outage;
    // A connection that failed: said once a reason, tried again after a
    // growing pause; false where trying again cannot help.
    const auto TryAgain = [&](const std::string &why, bool fatal) {
        if (fatal) {
            Say(o.broker.url + ": " + why);
            return false;
        }
        if (why != outage)
            Say(o.broker.url + ": " + why + "; trying again");
        outage = why;
        Pause(&backoff);
        return true;
    };
    while (!g_ended) {
        bool fatal = false;
        if (!readBackDone) {
            // Its own checkpoints first, on a connection of their own: the
            // session's records wait at the broker meanwhile.
            Broker reader(readBack);
            g_connecting = 1;
            bool done = reader.Connect(5.0, &error, &fatal);
            g_connecting = 0;
            done =
                done && FetchRetained(
                            &reader, CheckpointTopic("+", "+"), 30.0,
                            [&witness](const Broker::Message &m) { witness.ReadBack(m); }, &error);
            reader.Disconnect();
            if (!done) {
                if (!TryAgain(error, fatal))
                    return 1;
                continue;
            }
            Say("read back " + std::to_string(witness.Kept()) + " checkpoint(s)");
            readBackDone = true;
        }
        g_connecting = 1;
        const bool connected = broker.Connect(5.0, &error, &fatal);
        g_connecting = 0;
        if (connected && !broker.Subscribe(StationTopic("+", kRecordsLeaf), &error))
            broker.Disconnect();
        if (!connected || !broker.Connected()) {
            if (!TryAgain(error, fatal))
                return 1;
            continue;
        }
        if (!outage.empty())
            Say(o.broker.url + ": connected again");
        outage.clear();
        const double connectedAt = MonotonicSeconds();
        while (!g_ended) {
            if (!witness.Publish(false) || !broker.Run(200, g_wake[0], &error))
                break;
            for (const Broker::Message &m : broker.TakeMessages())
                witness.Take(m);
            witness.Acknowledged(broker.TakeAcknowledged());
            witness.Refused(broker.TakeRefused());
        }
        if (g_ended)
            break;
        witness.Lost();
        outage = error;
        Say(o.broker.url + ": " + error + "; trying again");
        if (MonotonicSeconds() - connectedAt < 10.0)
            Pause(&backoff);
        else
            backoff = 1.0;
    }
    // A clean end: what was seen is published and acknowledged, as far as
    // the broker answers within a moment; the session stays for the next
    // start.
    bool settled = true;
    if (broker.Connected()) {
        g_ended = 0;
        g_waitsEnded = 0;
        for (const Broker::Message &m : broker.TakeMessages())
            witness.Take(m);
        const Deadline deadline = Deadline::In(1.0);
        bool connected = witness.Publish(true);
        while (connected && !witness.Settled() && !deadline.Passed() &&
               broker.Run(50, -1, &error)) {
            witness.Acknowledged(broker.TakeAcknowledged());
            witness.Refused(broker.TakeRefused());
        }
        settled = witness.Settled();
        broker.Disconnect();
    }
    return settled ? 0 : 1;
}
