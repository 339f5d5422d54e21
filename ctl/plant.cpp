#include "ctl/plant.h"

#include "broker/broker.h"
#include "ctl/output.h"
#include "platform/settings/settings.h"
#include "platform/system/deadline.h"
#include "platform/text/json_text.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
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
    std::string time, result;
};
// By station, port and address.
using Key = std::tuple<std::string, std::string, int>;

struct Plant {
    std::map<Key, Device> devices;
    std::map<std::string, std::string> forwarders; // station -> online, offline

    // Takes a message of the topics subscribed; false when it changed nothing.
    bool Take(const Broker::Message &m) {
        std::vector<std::string> levels;
        for (size_t start = 0;;) {
            const size_t slash = m.topic.find('/', start);
            levels.push_back(m.topic.substr(start, slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        if (levels.size() == 3 && levels[2] == "forwarder") {
            const bool changed = forwarders[levels[1]] != m.payload;
            forwarders[levels[1]] = m.payload;
            return changed;
        }
        JsonObject test;
        if (levels.size() != 5 || levels[4] != "test" || !ReadFlatJsonObject(m.payload, &test))
            return false;
        Device d{test["time"].text, test["result"].text};
        Device &kept = devices[Key{levels[1], levels[2], std::atoi(levels[3].c_str())}];
        const bool changed = kept.time != d.time || kept.result != d.result;
        kept = d;
        return changed;
    }

    void PrintTable() const {
        std::printf("%-20s %-5s %-4s %-24s %-9s %s\n", "station", "port", "addr", "last test",
                    "result", "forwarder");
        std::map<std::string, bool> shown;
        for (const auto &[key, d] : devices) {
            const auto &[station, port, address] = key;
            const auto f = forwarders.find(station);
            std::printf("%-20s %-5s %-4d %-24s %-9s %s\n", PrintableName(station).c_str(),
                        port.c_str(), address, d.time.substr(0, 19).c_str(), d.result.c_str(),
                        f == forwarders.end() ? "-" : PrintableName(f->second).c_str());
            shown[station] = true;
        }
        for (const auto &[station, state] : forwarders)
            if (!shown.count(station))
                std::printf("%-20s %-5s %-4s %-24s %-9s %s\n", PrintableName(station).c_str(), "-",
                            "-", "-", "-", PrintableName(state).c_str());
        std::fflush(stdout);
    }

    void PrintJson() const {
        std::string out;
        for (const auto &[key, d] : devices) {
            const auto &[station, port, address] = key;
            const auto f = forwarders.find(station);
            out += std::string(out.empty() ? "" : ",") + "\n  {\"station\": " + JsonName(station) +
                   ", \"port\": " + JsonName(port) + ", \"address\": " + std::to_string(address) +
                   ", \"time\": " + JsonName(d.time) + ", \"result\": " + JsonName(d.result) +
                   ", \"forwarder\": " +
                   (f == forwarders.end() ? std::string("null") : JsonName(f->second)) + "}";
        }
        std::string stations;
        for (const auto &[station, state] : forwarders)
            stations += std::string(stations.empty() ? "" : ", ") + JsonName(station) + ": " +
                        JsonName(state);
        std::printf("{\"devices\": [%s%s], \"forwarders\": {%s}}\n", out.c_str(),
                    out.empty() ? "" : "\n", stations.c_str());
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
        if (TakeBrokerOption(argc, argv, &i, &inv->broker) != 1) {
            *error = std::string("plant takes --broker URL [--user NAME --password-file FILE] "
                                 "[--cafile FILE] [--json], not ") +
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
    if (!broker.Connect(5.0, &why, &fatal) || !broker.Subscribe("ovik3/+/forwarder", &why) ||
        !broker.Subscribe("ovik3/+/+/+/test", &why)) {
        std::fprintf(stderr, "ovik3ctl: %s: %s\n", inv.broker.url.c_str(), why.c_str());
        return 1;
    }
    Plant plant;
    // The retained state comes at once: --json takes what came until the
    // broker has been quiet a moment.
    const bool screen = isatty(STDOUT_FILENO);
    Deadline quiet = Deadline::In(0.5);
    const Deadline atMost = Deadline::In(3.0);
    bool changed = true;
    while (!g_ended) {
        if (!broker.Run(100, -1, &why)) {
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
        if (changed && quiet.Passed()) {
            if (screen)
                std::printf("\033[H\033[2J");
            else
                std::printf("\n");
            plant.PrintTable();
            changed = false;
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
