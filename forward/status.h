// The forwarder's retained status (ovik3/STATION/forwarder): its host, its
// folder and the folder's id, the stations it carried, the last record the
// broker acknowledged and the last error; published when that changes, the
// position at a bounded rate, and left with the broker as its will, offline.
#pragma once

#include "forward/position.h"

#include <set>
#include <string>
#include <utility>

class Broker;

class ForwarderStatus {
  public:
    struct Identity {
        std::string host, folder, source, client;
    };
    ForwarderStatus(std::string topic, Identity identity)
        : topic_(std::move(topic)), identity_(std::move(identity)) {}

    const std::string &Topic() const { return topic_; }
    const std::string &Source() const { return identity_.source; }
    // A station whose record was forwarded.
    void Carried(const std::string &station);
    // The last record (or break) the broker acknowledged.
    void At(const Position &position);
    // The latest error, by its kind: "chain", "torn", "cut", "folder",
    // "disk", "denied", "broker". The same again changes nothing.
    void Failed(const char *kind, const std::string &text);

    // The status as JSON, online or not; its time is now. The will is
    // marked: its time is the connect's, not when the connection was lost,
    // and it knows no station the folder named after.
    std::string Payload(bool online, bool will = false) const;
    // Publishes what changed, online: the stations and an error at once, a
    // position that moved every 5 s while records go out, a second after
    // the last once idle (the caller steps at least once a second). false
    // when the publish failed, with why.
    bool Publish(Broker *broker, bool idle, std::string *why);
    // Publishes at once: online at a connect, offline at a clean end. The
    // message's id, or -1 with why.
    int PublishNow(Broker *broker, bool online, std::string *why);

  private:
    std::string topic_;
    Identity identity_;
    std::set<std::string> stations_;
    std::set<std::string> more_; // beyond those listed, counted
    Position position_;
    std::string errorKind_, errorText_, errorTime_;
    bool changed_ = true, moved_ = false;
    double publishedAt_ = -1.0;
};
