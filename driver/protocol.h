// The wire protocol's fixed characters and limits, shared by the driver and
// the device simulator.
#pragma once

#include <string_view>

namespace ovik3 {

constexpr char kFrameStart = 0x23; // '#', first byte of every command and answer frame
constexpr char kFrameEnd = 0x0D;   // CR, last byte of every frame
constexpr char kAck = 0x06;        // command accepted
constexpr char kNak = 0x15;        // the device reports an error
constexpr char kCan = 0x18;        // command not possible at the moment
constexpr char kStatusMark = 0x24; // '$' before the status byte
constexpr int kCommonAddress = 9;  // write and start to every device; never answered

// Most characters, CR included, kept of one answer frame.
constexpr int kIdAnswerLimit = 29;
constexpr int kParameterAnswerLimit = 19;
constexpr int kStatusAnswerLimit = 14;

// One character on the line: start bit, 7 data bits, parity, stop bit at 9600 bit/s.
constexpr double kCharacterSeconds = 10.0 / 9600.0;

// Parameters a device keeps: name, the letter of its commands, the values a
// write accepts, the digits after the point in a written value.
struct Parameter {
    const char *name;
    char letter;
    double min;
    double max;
    int decimals;
};

// One table for the whole program (inline), so that a pointer into it found
// in one file is a pointer into it in every other.
inline constexpr Parameter kParameters[] = {
    {"minwert", 'L', 0.0, 999.9, 1},
    {"maxwert", 'H', 0.0, 999.9, 1},
    {"mode", 'M', -1.0, 1.0, 0},
};

constexpr int kParameterCount = sizeof kParameters / sizeof kParameters[0];

// The parameter of that name, or null (for a null name too).
constexpr const Parameter *FindParameter(const char *name) {
    if (!name)
        return nullptr;
    for (const Parameter &p : kParameters)
        if (std::string_view(name) == p.name)
            return &p;
    return nullptr;
}

// The polarities a mode stands for, as the panel names them.
struct Polarity {
    int mode;
    const char *name;
};
inline constexpr Polarity kPolarities[] = {{1, "pos"}, {0, "bip"}, {-1, "neg"}};

// The name of a mode's polarity, or null for a value that is none.
constexpr const char *PolarityName(double mode) {
    for (const Polarity &p : kPolarities)
        if (mode == p.mode)
            return p.name;
    return nullptr;
}

constexpr const char *kIdPrefix = "ZEB-OVIK3";

// Whether an identification text is the answer of another read of the same
// address: a parameter ("L1R300.0") or a status byte ("S1R$42") echoes its
// command, which no identification starts with. A late answer to such a read
// must not pass for the device's identification.
constexpr bool EchoesAnotherRead(std::string_view text) {
    if (text.size() < 4 || text[2] != 'R')
        return false;
    if (text[0] == 'S')
        return (text[1] == '1' || text[1] == '2') && text[3] == kStatusMark;
    const bool number = (text[3] >= '0' && text[3] <= '9') || text[3] == '-' || text[3] == '.';
    for (const Parameter &p : kParameters)
        if (text[0] == p.letter && text[1] == '1' && number)
            return true;
    return false;
}

// The bits of the two status bytes, with the names of the LEDs that show them.
struct StatusBit {
    int mask;
    const char *label;
};
constexpr StatusBit kStatus1Bits[] = {{0x01, ">GW pos"}, {0x02, "pos. OK"}, {0x04, "<GW pos"},
                                      {0x08, ">GW neg"}, {0x10, "neg. OK"}, {0x20, "<GW neg"},
                                      {0x40, "OK"},      {0x80, "Nicht OK"}};
constexpr StatusBit kStatus2Bits[] = {
    {0x01, "intern"}, {0x02, "min >= max"}, {0x08, "min < 25% vom ME"}};
// Status byte 1's verdict of the last test: pass, fail.
constexpr int kStatusGood = 0x40, kStatusBad = 0x80;

} // namespace ovik3
