// The wire protocol's fixed characters and limits, shared by the driver and
// the device simulator.
#pragma once

#include <string_view>

#include "platform/settings/system_ports.h"

namespace ovik3 {

constexpr char kFrameStart = 0x23; // '#', first byte of every command and answer frame
constexpr char kFrameEnd = 0x0D;   // CR, last byte of every frame
constexpr char kAck = 0x06;        // command accepted
constexpr char kNak = 0x15;        // the device reports an error
constexpr char kCan = 0x18;        // command not possible at the moment
constexpr char kStatusMark = 0x24; // '$' before the status byte
constexpr int kCommonAddress = 9;  // write and start to every device; never answered

// One character on the line: start bit, 7 data bits, parity, stop bit at 9600 bit/s.
constexpr double kCharacterSeconds = 10.0 / 9600.0;

// How long a device has to answer: the time-out the programs set on a port.
constexpr double kPortTimeout = 1.0;

// The devices on one line and the ports a line can be on: COM1 to COM8.
struct Range {
    int min;
    int max;
    constexpr bool Holds(int n) const { return n >= min && n <= max; }
};
constexpr Range kDeviceAddresses = {1, 8};
constexpr Range kPorts = {1, kSystemPorts};

// Full scale of the limits; below a quarter of it the device warns.
constexpr double kFullScale = 999.9;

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
    {"minwert", 'L', 0.0, kFullScale, 1},
    {"maxwert", 'H', 0.0, kFullScale, 1},
    {"mode", 'M', -1.0, 1.0, 0},
};

constexpr int kParameterCount = sizeof kParameters / sizeof kParameters[0];
inline constexpr const Parameter &kMinwert = kParameters[0], &kMaxwert = kParameters[1],
                                 &kMode = kParameters[2];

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
// The most characters of an identification text: its answer frame is "#",
// the address, the text and CR.
constexpr int kIdLengthMax = 26;

// The bits of the two status bytes. Status byte 1: limit and polarity results
// of the last test, its verdict; status byte 2: error flags.
enum Status1Bit : int {
    kPosAbove = 0x01,
    kPosOk = 0x02,
    kPosBelow = 0x04,
    kNegAbove = 0x08,
    kNegOk = 0x10,
    kNegBelow = 0x20,
    kResultOk = 0x40,
    kResultBad = 0x80,
};
enum Status2Bit : int { kInternalFault = 0x01, kMinNotBelowMax = 0x02, kMinBelowQuarter = 0x08 };

// The bits with the names of the LEDs that show them.
struct StatusBit {
    int mask;
    const char *label;
};
constexpr StatusBit kStatus1Bits[] = {{kPosAbove, ">GW pos"}, {kPosOk, "pos. OK"},
                                      {kPosBelow, "<GW pos"}, {kNegAbove, ">GW neg"},
                                      {kNegOk, "neg. OK"},    {kNegBelow, "<GW neg"},
                                      {kResultOk, "OK"},      {kResultBad, "Nicht OK"}};
constexpr StatusBit kStatus2Bits[] = {{kInternalFault, "intern"},
                                      {kMinNotBelowMax, "min >= max"},
                                      {kMinBelowQuarter, "min < 25% vom ME"}};
// Status byte 1's verdict of the last test: pass, fail.
constexpr int kStatusGood = kResultOk, kStatusBad = kResultBad;

// What stands for the '*' among a command's letters.
enum class Variant {
    kNone,
    kParameter, // the parameter's letter
    kSelector,  // the status byte: '1' for selector 1, '2' for any other
};
// The value text a command frame carries.
enum class ValueText {
    kNone,
    kParameter, // the value with the parameter's digits after the point
};
// What follows the acknowledgement.
enum class AnswerShape {
    kNone,
    kText,   // printable characters without blanks: "ZEB-OVIK3-..."
    kNumber, // a decimal number: "300.0"
    kByte,   // "$" and a byte in two hexadecimal digits: "$42"
};

// The site number of every place where a command can fail; 0 where it cannot
// (or, for the flush, where the flush's own code is passed on unchanged).
struct Sites {
    int flush, address, name, format;
    int write, shortWrite, drain;
    int nak, can, noAck, notAck;
    int answer, parse;
};

// One command of the protocol: its frame, the addresses it takes, and its answer.
struct DeviceCommand {
    const char *letters; // the three command characters; '*' the variant's
    Variant variant;
    ValueText value;
    Range addresses; // max kCommonAddress: to every device, with no acknowledgement
    bool writesSix;  // exactly 6 bytes (a short write is class -114), else the
                     // frame's length (class -101)
    int answerLimit; // most characters, CR included, kept of the answer frame; 0: none
    AnswerShape shape;
    bool echoesCommand; // the answer frame repeats the three command characters
    Sites sites;
};

// The protocol's commands, one row each.
// clang-format off
inline constexpr DeviceCommand kDeviceCommands[] = {
//   letters variant              value                  addresses         six    limit             shape                 echo   flush addr name fmt write short drain nak can none other answer parse
    {"IDR", Variant::kNone,      ValueText::kNone,      kDeviceAddresses, true,  kIdLengthMax + 3, AnswerShape::kText,   false, { 0,  5,  0,  6,  7,  8, 68,  9, 10, 11, 12, 13, 14}},
    {"DF1", Variant::kNone,      ValueText::kNone,      {0, 9},           false, 0,                AnswerShape::kNone,   false, { 0, 15, 16, 17, 18, 19, 69, 20, 21, 22, 23,  0,  0}},
    {"*1W", Variant::kParameter, ValueText::kParameter, {1, 9},           false, 0,                AnswerShape::kNone,   false, {37, 24, 35, 36, 38, 39, 70, 40, 41, 42, 43,  0,  0}},
    {"*1R", Variant::kParameter, ValueText::kNone,      {0, 8},           true,  19,               AnswerShape::kNumber, true,  {47, 44, 45, 46, 48, 49, 71, 50, 51, 52, 53, 54, 55}},
    {"S*R", Variant::kSelector,  ValueText::kNone,      {0, 8},           true,  14,               AnswerShape::kByte,   true,  { 0, 56,  0, 57, 58, 59, 72, 60, 61, 62, 63, 64, 65}},
};
// clang-format on

// The command of those letters; where there is none, the build fails.
constexpr const DeviceCommand &CommandOf(std::string_view letters) {
    for (const DeviceCommand &cmd : kDeviceCommands)
        if (letters == cmd.letters)
            return cmd;
    throw "no command of these letters";
}
inline constexpr const DeviceCommand &kIdRead = CommandOf("IDR");
inline constexpr const DeviceCommand &kDeviceFunction = CommandOf("DF1");
inline constexpr const DeviceCommand &kParameterWrite = CommandOf("*1W");
inline constexpr const DeviceCommand &kParameterRead = CommandOf("*1R");
inline constexpr const DeviceCommand &kStatusRead = CommandOf("S*R");

// The sites outside the commands: open (port refused, open failed), close,
// time-out; a written value outside its parameter's range, in kParameters
// order; the two queues' flush.
constexpr int kOpenPortSite = 1, kOpenSite = 2, kCloseSite = 3, kTimeoutSite = 4;
constexpr int kRangeSites[kParameterCount] = {25, 26, 27};
constexpr int kFlushInSite = 66, kFlushOutSite = 67;

// The variant characters a command's '*' stands for.
constexpr bool VariantHolds(Variant variant, char c) {
    switch (variant) {
    case Variant::kParameter:
        for (const Parameter &p : kParameters)
            if (c == p.letter)
                return true;
        return false;
    case Variant::kSelector:
        return c == '1' || c == '2';
    default:
        return false;
    }
}

// Whether text starts with the command's three characters.
constexpr bool StartsWithLetters(const DeviceCommand &cmd, std::string_view text) {
    if (text.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (cmd.letters[i] == '*' ? !VariantHolds(cmd.variant, text[i]) : text[i] != cmd.letters[i])
            return false;
    return true;
}

// Whether c can be the first character of an answer of that shape.
constexpr bool BeginsShape(AnswerShape shape, char c) {
    switch (shape) {
    case AnswerShape::kNumber:
        return (c >= '0' && c <= '9') || c == '-' || c == '.';
    case AnswerShape::kByte:
        return c == kStatusMark;
    default:
        return shape != AnswerShape::kNone;
    }
}

// Whether an identification text is the answer of another read of the same
// address: a parameter ("L1R300.0") or a status byte ("S1R$42") echoes its
// command, which no identification starts with. A late answer to such a read
// must not pass for the device's identification.
constexpr bool EchoesAnotherRead(std::string_view text) {
    if (text.size() < 4)
        return false;
    for (const DeviceCommand &cmd : kDeviceCommands)
        if (cmd.echoesCommand && StartsWithLetters(cmd, text) && BeginsShape(cmd.shape, text[3]))
            return true;
    return false;
}

// Whether no two places that can fail share a site number.
constexpr bool SitesUnique() {
    constexpr int kCommandCount = sizeof kDeviceCommands / sizeof kDeviceCommands[0];
    constexpr int kLineSites[] = {kOpenPortSite, kOpenSite,    kCloseSite,
                                  kTimeoutSite,  kFlushInSite, kFlushOutSite};
    int sites[kCommandCount * sizeof(Sites) / sizeof(int) + kParameterCount +
              sizeof kLineSites / sizeof(int)] = {};
    int n = 0;
    for (const DeviceCommand &cmd : kDeviceCommands) {
        const Sites &s = cmd.sites;
        for (int site : {s.flush, s.address, s.name, s.format, s.write, s.shortWrite, s.drain,
                         s.nak, s.can, s.noAck, s.notAck, s.answer, s.parse})
            if (site != 0)
                sites[n++] = site;
    }
    for (int site : kRangeSites)
        sites[n++] = site;
    for (int site : kLineSites)
        sites[n++] = site;
    for (int i = 0; i < n; ++i) {
        if (sites[i] < 1 || sites[i] > 999)
            return false;
        for (int j = i + 1; j < n; ++j)
            if (sites[i] == sites[j])
                return false;
    }
    return true;
}
static_assert(SitesUnique(), "every failure site has a number of its own, 1 to 999");

} // namespace ovik3
