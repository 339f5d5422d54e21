// Names as levels of MQTT topics: a station's or a port's name out of the
// settings or a record, escaped so that two names never share a topic.
#pragma once

#include <string>

// The name as one topic level: '%', '/', '+', '#', and every byte of a
// control character, a noncharacter or what is no UTF-8 written %XX (its
// bytes in hex). A plain name is its own level; "" is "%".
std::string TopicLevel(const std::string &name);
// Why the name cannot be a station's: "" when it can, else what is wrong
// with it (no UTF-8, a control character, a noncharacter), with where.
std::string StationNameFault(const std::string &name);
