/*
 * Gathers what the forwarder has to report and sends it as one JSON message. Carried, At and
 * Failed only store news and set changed_ or moved_; Publish, called again and again, decides
 * whether that is due and leaves the sending to PublishNow. Both flags stay set until a publish
 * gives back an id, so a failed one is due again at the next call.
 */
#include "forward/status.h"

#include "broker/broker.h"
#include "platform/system/deadline.h"
#include "platform/system/process.h"
#include "platform/text/json_text.h"

namespace {

// A status stays a small message however many names a shared folder's
// records carry: beyond these, only their number.
constexpr size_t kMostStations = 500;
// ... and the names counted beyond them are kept up to this many.
constexpr size_t kMostCounted = 10000;
// The least time between two statuses for a position alone, while records
// go out, and once nothing is in flight: at most one a second however the
// records come.
constexpr double kPositionSeconds = 5.0;
constexpr double kIdlePositionSeconds = 1.0;

} // namespace

// The first 500 names are listed and the next 10000 only counted. A further new name returns
// without setting changed_, or each of its records would cause a publish that shows nothing new.
void ForwarderStatus::Carried(const std::string &station) {
    if (stations_.count(station) || more_.count(station))
        return;
    if (stations_.size() < kMostStations)
        stations_.insert(station);
    else if (more_.size() < kMostCounted)
        more_.insert(station);
    else
        return;
    changed_ = true;
}

// The hash is not compared, as the payload does not show it.
void ForwarderStatus::At(const Position &position) {
    if (position.day == position_.day && position.seq == position_.seq &&
        position.offset == position_.offset)
        return;
    position_ = position;
    moved_ = true;
}

// A repeat returns before the time is taken, so errorTime_ tells when the error first came up, not
// when it was last seen.
void ForwarderStatus::Failed(const char *kind, const std::string &text) {
    if (errorKind_ == kind && errorText_ == text)
        return;
    errorKind_ = kind;
    errorText_ = text;
    errorTime_ = LocalTimeIso8601();
    changed_ = true;
}

std::string ForwarderStatus::Payload(bool online, bool will) const {
    std::string stations;
    for (const std::string &station : stations_)
        stations += (stations.empty() ? "" : ", ") + JsonName(station);
    const std::string position =
        position_.day.empty() ? "null"
                              : "{\"file\": " + JsonName("ovik3-" + position_.day + ".jsonl") +
                                    ", \"day\": " + JsonName(position_.day) +
                                    ", \"seq\": " + std::to_string(position_.seq) +
                                    ", \"offset\": " + std::to_string(position_.offset) + "}";
    const std::string error = errorKind_.empty() ? "null"
                                                 : "{\"kind\": " + JsonName(errorKind_) +
                                                       ", \"text\": " + JsonName(errorText_) +
                                                       ", \"time\": " + JsonName(errorTime_) + "}";
    return "{\"state\": " + JsonName(online ? "online" : "offline") +
           ", \"host\": " + JsonName(identity_.host) +
           ", \"folder\": " + JsonName(identity_.folder) +
           ", \"source\": " + JsonName(identity_.source) +
           ", \"client\": " + JsonName(identity_.client) + ", \"stations\": [" + stations + "]" +
           (more_.empty() ? "" : ", \"stations_more\": " + std::to_string(more_.size())) +
           ", \"position\": " + position + ", \"last_error\": " + error +
           (will ? ", \"will\": true" : "") + ", \"time\": " + JsonName(LocalTimeIso8601()) + "}";
}

bool ForwarderStatus::Publish(Broker *broker, bool idle, std::string *why) {
    // Before the first publish publishedAt_ is negative, and the huge value makes any position
    // due. Later, one that moved 2 s after the last publish goes out when idle (2 >= 1) but waits
    // while records go out (2 < 5).
    const double since = publishedAt_ < 0 ? 1e9 : MonotonicSeconds() - publishedAt_;
    const bool due =
        changed_ || (moved_ && since >= (idle ? kIdlePositionSeconds : kPositionSeconds));
    // Having nothing due counts as success.
    return !due || PublishNow(broker, true, why) >= 0;
}

int ForwarderStatus::PublishNow(Broker *broker, bool online, std::string *why) {
    const int mid = broker->Publish(topic_, Payload(online), true, why);
    if (mid >= 0) {
        changed_ = moved_ = false;
        publishedAt_ = MonotonicSeconds();
    }
    return mid;
}
