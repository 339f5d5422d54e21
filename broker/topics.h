// The plant's topics, as ovik3-forward publishes them and ovik3ctl plant
// reads them: ovik3/STATION/records, .../break, .../forwarder, .../tests,
// .../summary and .../summary/DAY, and ovik3/STATION/PORT/ADDRESS/test; the
// witness's ovik3/witness/SOURCE/DAY. Each name is one level, escaped by the
// publisher where it could be read as more than one (%XX, the byte in hex).
#pragma once

#include <string>
#include <vector>

constexpr char kTopicRoot[] = "ovik3";
constexpr char kRecordsLeaf[] = "records";
constexpr char kBreakLeaf[] = "break";
constexpr char kForwarderLeaf[] = "forwarder";
constexpr char kTestLeaf[] = "test";
constexpr char kTestsLeaf[] = "tests";
constexpr char kSummaryLeaf[] = "summary";
// ovik3/witness/SOURCE/DAY: the witness's checkpoints (broker/checkpoint.h).
constexpr char kWitnessLevel[] = "witness";

// A station's own topic of the leaf's kind ("+" for every station).
inline std::string StationTopic(const std::string &station, const char *leaf) {
    return std::string(kTopicRoot) + "/" + station + "/" + leaf;
}

// The latest test of the device at the address on the station's port ("+"
// for any level).
inline std::string DeviceTestTopic(const std::string &station, const std::string &port,
                                   const std::string &address) {
    return std::string(kTopicRoot) + "/" + station + "/" + port + "/" + address + "/" + kTestLeaf;
}

// A topic's levels, as the broker delivers it.
inline std::vector<std::string> TopicLevels(const std::string &topic) {
    std::vector<std::string> levels;
    for (size_t start = 0;;) {
        const size_t slash = topic.find('/', start);
        levels.push_back(topic.substr(start, slash - start));
        if (slash == std::string::npos)
            return levels;
        start = slash + 1;
    }
}

// The name a level stands for: each %XX its byte again ("%" alone is the
// empty name), so that a station in a topic is the station its records and
// its forwarder's status name.
inline std::string NameOfLevel(const std::string &level) {
    if (level == "%")
        return "";
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string name;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] == '%' && i + 2 < level.size() && digit(level[i + 1]) >= 0 &&
            digit(level[i + 2]) >= 0) {
            name += static_cast<char>(digit(level[i + 1]) * 16 + digit(level[i + 2]));
            i += 2;
        } else {
            name += level[i];
        }
    }
    return name;
}
