// The retained messages a broker holds for a pattern, fetched once: for the
// witness reading back its own checkpoints and ovik3ctl checking them.
#pragma once

#include "broker/broker.h"

#include <functional>
#include <string>

// Subscribes to the pattern (QoS 0) and takes the retained messages that
// come for it, until the broker acknowledges a second subscription made
// after it (its retained messages come before that answer) or seconds
// passed, each handed to take as it comes. false with why when the
// connection fails or the broker does not answer in time.
bool FetchRetained(Broker *broker, const std::string &pattern, double seconds,
                   const std::function<void(const Broker::Message &)> &take, std::string *why);
