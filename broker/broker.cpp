/*
 * Drives one libmosquitto client without a thread of its own. The library's callbacks only note
 * what happened in the object's members, and the calling code picks it up from there. Connect
 * comes first; Publish and Subscribe then hand their packets to the library, Run moves the
 * network, and the Take methods empty the lists the callbacks filled. Without regular calls to Run
 * no answer is seen and the keep-alive stops.
 */
#include "broker/broker.h"

#include "platform/system/deadline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

namespace {

constexpr int kKeepAliveSeconds = 30;
// Messages out before the broker acknowledged them: enough to keep the
// connection busy, few enough to send again after an outage.
constexpr unsigned kInflight = 64;

// Two lowercase digits: 135 gives "87".
std::string ToHex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xff);
    return text;
}

// The library must be started before its first use. The static inside the function does it once,
// however many Brokers are made.
void LibraryOnce() {
    static const int done = mosquitto_lib_init();
    (void)done;
}

} // namespace

// Sets everything up but does not connect. The object's own address goes to the library and comes
// back as self in each callback, which is why a Broker must not be copied.
Broker::Broker(const Options &options) : options_(options) {
    LibraryOnce();
    // A clean session unless one is asked for: the forwarder sends again
    // from the journal what was in flight.
    mosq_ = mosquitto_new(options_.clientId.c_str(), options_.sessionSeconds == 0, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto *, void *self, int rc) {
        // rc is 0 when the broker accepted and its reason code otherwise. Either way connack_
        // leaves -1, which is what Connect waits for.
        auto *b = static_cast<Broker *>(self);
        b->connack_ = rc;
        b->connected_ = rc == 0;
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto *, void *self, int) {
        static_cast<Broker *>(self)->connected_ = false;
    });
    // Under MQTT 5 a PUBACK says whether the broker took the message: mosquitto
    // answers a publish its ACL denies with "not authorized", where 3.1.1
    // acknowledges it and drops it.
    mosquitto_publish_v5_callback_set(mosq_, [](mosquitto *, void *self, int mid, int reason,
                                                const mosquitto_property *) {
        auto *b = static_cast<Broker *>(self);
        // Reason codes below 0x80 are successes, among them 0x10, taken but with no subscriber.
        if (reason < 0x80)
            b->acknowledged_.push_back(mid);
        else
            b->refused_.push_back(
                {mid, std::string(mosquitto_reason_string(reason)) + " (0x" + ToHex(reason) + ")"});
    });
    mosquitto_message_v5_callback_set(mosq_, [](mosquitto *, void *self, const mosquitto_message *m,
                                                const mosquitto_property *properties) {
        // The library's message is valid only during the callback, so its parts are copied. The
        // payload goes by its length, since it may hold null bytes.
        Message message{
            m->topic,
            std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)),
            m->retain,
            {}};
        // At most a few: a reader wants the first of each name.
        constexpr size_t kMostProperties = 16;
        const mosquitto_property *p = properties;
        for (bool first = true; message.properties.size() < kMostProperties; first = false) {
            // The search begins at p itself, so from the second round on the pair already found
            // has to be skipped, or the same one would come back each time. Name and value are
            // allocated by the library and are ours to free.
            char *name = nullptr, *value = nullptr;
            p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                    !first);
            if (!p)
                break;
            message.properties.emplace_back(name, value);
            std::free(name);
            std::free(value);
        }
        static_cast<Broker *>(self)->messages_.push_back(std::move(message));
    });
    mosquitto_subscribe_v5_callback_set(
        mosq_, [](mosquitto *, void *self, int, int, const int *, const mosquitto_property *) {
            ++static_cast<Broker *>(self)->subscribed_;
        });
    mosquitto_max_inflight_messages_set(mosq_, kInflight);
    // Has to be set before the connect: the reason codes and user properties used here exist only
    // from version 5 on.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!options_.user.empty())
        mosquitto_username_pw_set(mosq_, options_.user.c_str(), options_.password.c_str());
    // The library wants a file or a directory of CA certificates, so the system's directory is
    // named only when no file is.
    if (options_.url.tls)
        mosquitto_tls_set(mosq_, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                          options_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                          nullptr);
    if (!options_.willTopic.empty())
        SetWill(options_.willTopic, options_.willPayload);
}

void Broker::SetWill(const std::string &topic, const std::string &payload) {
    mosquitto_will_set(mosq_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                       true);
}

Broker::~Broker() {
    mosquitto_destroy(mosq_);
}

std::string Broker::TlsHint() const {
    return " (the broker's certificate does not verify: it must come from a CA " +
           (options_.cafile.empty() ? std::string("among the system's certificates")
                                    : "in " + options_.cafile) +
           " and name " + options_.url.host + ")";
}

bool Broker::Connect(double seconds, std::string *why, bool *fatal) {
    *fatal = false;
    // Ids and answers belong to one connection, so what an earlier one left is dropped. Messages
    // already received stay until TakeMessages.
    connack_ = -1;
    connected_ = false;
    subscribed_ = 0;
    acknowledged_.clear();
    refused_.clear();
    mosquitto_property *properties = nullptr;
    // Zero leaves the property out, and the protocol's default holds.
    if (options_.maxPacketBytes)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     options_.maxPacketBytes);
    // Under MQTT 5 a session ends with its connection unless it is given a
    // time to be kept.
    if (options_.sessionSeconds)
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     options_.sessionSeconds);
    const int rc = mosquitto_connect_bind_v5(mosq_, options_.url.host.c_str(), options_.url.port,
                                             kKeepAliveSeconds, nullptr, properties);
    // Freed ahead of the check, so that the early return does not leak the list.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        *fatal = rc == MOSQ_ERR_TLS;
        if (*fatal)
            *why += TlsHint();
        return false;
    }
    const Deadline deadline = Deadline::In(seconds);
    // The call above only sent the request; the broker's answer arrives through Run, whose
    // callback sets connack_.
    while (connack_ < 0 && !deadline.Passed()) {
        std::string lost;
        // A broker that refuses may close the connection in the same run. connack_ is then already
        // set, and the loop ends so that the refusal is reported below with its reason instead of
        // as a lost connection.
        if (!Run(deadline.SliceMs(), -1, &lost) && connack_ < 0) {
            *why = lost;
            // The handshake may end here rather than in the connect: a
            // certificate that does not verify is as final either way.
            *fatal = lastError_ == MOSQ_ERR_TLS;
            if (*fatal)
                *why += TlsHint();
            else if (!options_.url.tls)
                *why += " before it answered (a TLS listener wants mqtts://)";
            return false;
        }
    }
    if (connack_ < 0) {
        *why =
            "the broker did not answer within " + std::to_string(static_cast<int>(seconds)) + " s";
        mosquitto_disconnect(mosq_);
        return false;
    }
    // Only refusals over the credentials are final; after the others, such as a busy server,
    // another attempt may succeed.
    if (connack_ != 0) {
        *why = std::string("the broker refused: ") + mosquitto_reason_string(connack_);
        *fatal = connack_ == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                 connack_ == MQTT_RC_NOT_AUTHORIZED ||
                 connack_ == MQTT_RC_BAD_AUTHENTICATION_METHOD;
        return false;
    }
    return true;
}

// An id means that the library took the message, not that the broker has it. The caller keeps the
// id until it turns up in TakeAcknowledged or TakeRefused.
int Broker::Publish(const std::string &topic, const std::string &payload, bool retain,
                    std::string *why, const Properties &properties) {
    int mid = -1;
    mosquitto_property *list = nullptr;
    for (const auto &[name, value] : properties)
        mosquitto_property_add_string_pair(&list, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                           value.c_str());
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, list);
    mosquitto_property_free_all(&list);
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = mosquitto_strerror(rc);
        return -1;
    }
    return mid;
}

bool Broker::Run(int ms, int otherFd, std::string *why) {
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) {
        *why = "not connected";
        return false;
    }
    // Writability is asked for only while output is pending. A socket is nearly always writable,
    // and poll would otherwise return at once and the caller's loop would spin.
    pollfd fds[2] = {
        {fd, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
        {otherFd, POLLIN, 0}};
    // otherFd only ends the wait; reading it is left to the caller.
    poll(fds, otherFd >= 0 ? 2 : 1, ms);
    int rc = MOSQ_ERR_SUCCESS;
    // A hang-up or an error goes to the read too, which then finds the connection's end and
    // returns its code.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        rc = mosquitto_loop_read(mosq_, 64);
    // Asked anew, because the read may have queued answers such as acknowledgements.
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_))
        rc = mosquitto_loop_write(mosq_, 64);
    // Sends the keep-alive pings, so Run must be called well within the 30 s even when there is no
    // traffic.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(mosq_);
    lastError_ = rc;
    // The second condition catches a connection that was accepted and has since been marked closed
    // by the disconnect callback. While Connect still waits, connack_ is -1 and the missing
    // connection is no error.
    if (rc != MOSQ_ERR_SUCCESS || (!connected_ && connack_ == 0)) {
        connected_ = false;
        *why = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN
                   ? "the broker closed the connection"
                   : std::string(mosquitto_strerror(rc));
        return false;
    }
    return true;
}

std::vector<int> Broker::TakeAcknowledged() {
    std::vector<int> taken;
    // The swap leaves the member empty, so each id is handed out once.
    taken.swap(acknowledged_);
    return taken;
}

std::vector<Broker::Refusal> Broker::TakeRefused() {
    std::vector<Refusal> taken;
    taken.swap(refused_);
    return taken;
}

void Broker::Disconnect() {
    mosquitto_disconnect(mosq_);
    connected_ = false;
}

// True means only that the request was handed over; the broker's answer is counted later, during a
// Run.
bool Broker::Subscribe(const std::string &pattern, std::string *why, int qos) {
    const int rc = mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS)
        *why = mosquitto_strerror(rc);
    return rc == MOSQ_ERR_SUCCESS;
}

std::vector<Broker::Message> Broker::TakeMessages() {
    std::vector<Message> taken;
    taken.swap(messages_);
    return taken;
}
