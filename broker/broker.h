// The broker, through libmosquitto under MQTT 5: a connection with a will,
// QoS 1 publishing with the broker's acknowledgements and refusals (the
// PUBACK's reason code) handed back, and the network run from the
// forwarder's own wait, beside its other files.
#pragma once

#include "platform/settings/port_url.h"

#include <string>
#include <utility>
#include <vector>

struct mosquitto;

class Broker {
  public:
    struct Options {
        BrokerUrl url;
        std::string user, password; // no user: none
        std::string cafile;         // mqtts: the CA's certificates; "": the system's
        std::string clientId;
        std::string willTopic, willPayload;
        // The largest packet the broker may send us (0: the protocol's
        // 256 MB); what is larger the broker does not send.
        unsigned maxPacketBytes = 0;
        // A session the broker keeps across connections (for that many
        // seconds): what comes for its subscriptions while it is away waits
        // for it, as far as the broker's queue goes. 0: a clean session.
        unsigned sessionSeconds = 0;
    };
    explicit Broker(const Options &options);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Connects and waits for the broker's answer, at most seconds. false with
    // why; *fatal when trying again cannot mend it (refused credentials, a
    // certificate that does not verify).
    bool Connect(double seconds, std::string *why, bool *fatal);
    bool Connected() const { return connected_; }
    // The will the next Connect leaves with the broker (retained, QoS 1).
    void SetWill(const std::string &topic, const std::string &payload);
    // MQTT 5 user properties: name and value, in their order.
    using Properties = std::vector<std::pair<std::string, std::string>>;
    // Publishes at QoS 1: the message's id, or -1 with why.
    int Publish(const std::string &topic, const std::string &payload, bool retain, std::string *why,
                const Properties &properties = {});
    // Runs the network until something happened or ms passed, waiting also
    // for another file to be readable (-1: none). false when the connection
    // was lost, with why.
    bool Run(int ms, int otherFd, std::string *why);
    // The ids the broker acknowledged since the last call.
    std::vector<int> TakeAcknowledged();
    struct Refusal {
        int mid;
        std::string why; // the reason code, said
    };
    // The ids the broker answered with a refusal (not authorised, quota
    // exceeded, ...) since the last call: not delivered.
    std::vector<Refusal> TakeRefused();
    // Subscribes at QoS 1 (or the one given); false with why.
    bool Subscribe(const std::string &pattern, std::string *why, int qos = 1);
    // How many subscriptions the broker has acknowledged on this connection.
    int SubscriptionsAcknowledged() const { return subscribed_; }
    struct Message {
        std::string topic, payload;
        bool retained = false;
        Properties properties; // its user properties, the first few
    };
    // The messages received since the last call.
    std::vector<Message> TakeMessages();
    void Disconnect();

  private:
    // What a TLS error at the connect most likely means, and where to look.
    std::string TlsHint() const;

    Options options_;
    mosquitto *mosq_ = nullptr;
    bool connected_ = false;
    int connack_ = -1;  // the broker's answer to the connect, -1 none yet
    int lastError_ = 0; // what the network's last run ended with (MOSQ_ERR_*)
    int subscribed_ = 0;
    std::vector<int> acknowledged_;
    std::vector<Refusal> refused_;
    std::vector<Message> messages_;
};
