/*
 * Gathers the broker's address and credentials from the settings and the command line and turns
 * them into the options a Broker is built from. Options overwrite what the choice holds, so the
 * settings have to be read first. Checking the choice opens no file; the password is read only
 * when the connection's options are made.
 */
#include "broker/broker_choice.h"

#include "broker/password.h"
#include "platform/settings/settings.h"

#include <cstring>

BrokerChoice BrokerChoiceFromSettings(const Settings &s) {
    return {s.broker.value, s.brokerUser.value, s.brokerPasswordFile.value, s.brokerCafile.value};
}

int TakeBrokerOption(int argc, char **argv, int *i, BrokerChoice *choice) {
    const struct {
        const char *name;
        std::string *value;
    } options[] = {{"--broker", &choice->url},
                   {"--user", &choice->user},
                   {"--password-file", &choice->passwordFile},
                   {"--cafile", &choice->cafile}};
    for (const auto &option : options) {
        // The whole word must match, so "--broker=URL" is not taken and gives 0.
        if (std::strcmp(argv[*i], option.name) != 0)
            continue;
        // *i has not moved yet and still points at the option that lacks its value.
        if (*i + 1 == argc)
            return -1;
        *option.value = argv[++*i];
        return 1;
    }
    return 0;
}

bool BrokerChoiceValid(const BrokerChoice &choice, std::string *why) {
    BrokerUrl url;
    if (choice.url.empty()) {
        *why = "no broker: --broker URL, or broker in ovik3.conf";
        return false;
    }
    if (!ParseBrokerUrl(choice.url, &url, why))
        return false;
    // Unequal means that exactly one of the two is given.
    if (choice.user.empty() != choice.passwordFile.empty()) {
        *why = "--user and --password-file go together";
        return false;
    }
    return true;
}

bool BrokerOptionsOf(const BrokerChoice &choice, Broker::Options *options, std::string *why) {
    if (!ParseBrokerUrl(choice.url, &options->url, why))
        return false;
    options->user = choice.user;
    options->cafile = choice.cafile;
    // Without a password file the password stays as the caller had it.
    return choice.passwordFile.empty() ||
           ReadPasswordFile(choice.passwordFile, &options->password, why);
}
