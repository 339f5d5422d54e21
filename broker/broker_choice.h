// Which broker, as the settings and the command line choose it: ovik3.conf's
// broker, broker_user, broker_password_file and broker_cafile, with
// --broker, --user, --password-file and --cafile over them. For
// ovik3-forward and ovik3ctl plant alike.
#pragma once

#include "broker/broker.h"

#include <string>

struct Settings;

struct BrokerChoice {
    std::string url, user, passwordFile, cafile;
};

BrokerChoice BrokerChoiceFromSettings(const Settings &settings);
// Takes argv[*i] and its value if it is one of the four options, leaving *i
// on the value: 1; 0 when it is none of them; -1 when its value is missing.
int TakeBrokerOption(int argc, char **argv, int *i, BrokerChoice *choice);
// Whether the choice makes a connection: a broker URL that is well formed,
// and a user only with a password file. false with why.
bool BrokerChoiceValid(const BrokerChoice &choice, std::string *why);
// The connection's options from a valid choice, the password read from its
// file; false with why when the file is refused.
bool BrokerOptionsOf(const BrokerChoice &choice, Broker::Options *options, std::string *why);
