#include "broker/retained.h"

#include "platform/system/deadline.h"

bool FetchRetained(Broker *broker, const std::string &pattern, double seconds,
                   const std::function<void(const Broker::Message &)> &take, std::string *why) {
    const int before = broker->SubscriptionsAcknowledged();
    // At QoS 0 the retained messages go out at once, in order, ahead of the
    // answer to the next subscription: no queue of messages in flight
    // holds them back.
    if (!broker->Subscribe(pattern, why, 0) || !broker->Subscribe(pattern + "/end", why, 0))
        return false;
    const Deadline deadline = Deadline::In(seconds);
    while (broker->SubscriptionsAcknowledged() < before + 2) {
        if (deadline.Passed()) {
            *why = "the broker did not answer within " + std::to_string(static_cast<int>(seconds)) +
                   " s";
            return false;
        }
        if (!broker->Run(deadline.SliceMs(), -1, why))
            return false;
        for (const Broker::Message &m : broker->TakeMessages())
            if (m.retained)
                take(m);
    }
    for (const Broker::Message &m : broker->TakeMessages())
        if (m.retained)
            take(m);
    return true;
}
