/*
 * Plays the devices on the line: Line::Handle takes a request frame and the current time and
 * returns the bytes to send back, an empty Reply meaning silence. It finds the device, settles a
 * test whose time is up, and calls Answer, which uses Read for queries and Apply for starts and
 * parameter writes. Time enters through the now argument, so a test ends when a later frame is
 * handled, not by a timer. Some faults replace the answer before the command is carried out,
 * others alter it afterwards.
 */
#include "sim/device.h"

#include "driver/protocol.h"
#include "platform/text/formatio.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

// Describe prints FaultName's result with %s, so a Fault without a row here would hand it null.
const struct {
    Fault fault;
    const char *name;
} kFaultNames[] = {
    {Fault::kNone, "none"}, {Fault::kSilent, "silent"}, {Fault::kNak, "nak"},
    {Fault::kCan, "can"},   {Fault::kBadAck, "badack"}, {Fault::kBadAddress, "badaddr"},
    {Fault::kCut, "cut"},   {Fault::kLong, "long"},     {Fault::kSlow, "slow"},
    {Fault::kBit7, "bit7"}, {Fault::kForget, "forget"},
};

using namespace ovik3;

// The command a frame's three characters name, or null.
const DeviceCommand *FindCommand(const std::string &letters) {
    // Callers compare the returned pointer with &kParameterWrite and the like, so the loop takes
    // references: the address of a copy would match nothing.
    for (const DeviceCommand &cmd : kDeviceCommands)
        if (letters.size() == 3 && StartsWithLetters(cmd, letters))
            return &cmd;
    return nullptr;
}

// The parameter a parameter command's letter names, or null.
const Parameter *ParameterOf(char letter) {
    for (const Parameter &p : kParameters)
        if (p.letter == letter)
            return &p;
    return nullptr;
}

// What a device answers with a text of its own, per command.
const struct {
    const DeviceCommand *cmd;
    std::string Device::*text;
} kTexts[] = {{&kIdRead, &Device::id}};

// Formats with VFmt, whose modifiers are written [p1] or [w2], into 64 bytes; a failed format
// gives an empty string.
std::string Text(const char *format, ...) {
    char buffer[64];
    va_list values;
    va_start(values, format);
    int result = VFmt(buffer, sizeof buffer, format, values);
    va_end(values);
    return result < 0 ? std::string() : std::string(buffer);
}

} // namespace

const char *FaultName(Fault fault) {
    for (const auto &f : kFaultNames)
        if (f.fault == fault)
            return f.name;
    return nullptr;
}

bool FaultFromName(const std::string &name, Fault *fault) {
    for (const auto &f : kFaultNames) {
        if (name == f.name) {
            *fault = f.fault;
            return true;
        }
    }
    return false;
}

std::string Line::DefaultId(int address) {
    return Text("%s%s%i", ovik3::kIdPrefix, "-SIM-", address);
}

// Mode above 0 checks the positive side, below 0 the negative, and 0 both, against the same
// measured value. The limits count as inside: with 10 to 50, a measured 50 is inside and 51 above.
// In mode 0, 51 sets kPosAbove, kNegAbove and kResultBad.
int Line::Evaluate(const Device &d) const {
    int status = 0;
    bool ok = true;
    auto check = [&](int above, int inside, int below) {
        if (d.measured > d.Value(kMaxwert))
            status |= above;
        else if (d.measured < d.Value(kMinwert))
            status |= below;
        else
            status |= inside;
        ok = ok && (status & (above | below)) == 0;
    };
    if (d.Value(kMode) >= 0.0)
        check(kPosAbove, kPosOk, kPosBelow);
    if (d.Value(kMode) <= 0.0)
        check(kNegAbove, kNegOk, kNegBelow);
    return status | (ok ? kResultOk : kResultBad);
}

// For byte 1 a forced value beats a running test, which reads as 0, and that beats the last
// result. Byte 2, unless forced, is worked out afresh from the current parameters at each call.
int Line::Status(const Device &d, int which) const {
    if (which == 1)
        return d.forcedStatus[0] >= 0 ? d.forcedStatus[0] : d.testing ? 0 : d.status1;
    if (d.forcedStatus[1] >= 0)
        return d.forcedStatus[1];
    return (d.internalFault ? kInternalFault : 0) |
           (d.Value(kMinwert) >= d.Value(kMaxwert) ? kMinNotBelowMax : 0) |
           (d.Value(kMinwert) < kFullScale / 4 ? kMinBelowQuarter : 0);
}

// Has to run before a frame's handling looks at d.testing. Parameter writes are refused during a
// test, so the limits judged here are those it started with.
void Line::Settle(Device &d, double now) {
    if (d.testing && now >= d.testEndsAt) {
        d.testing = false;
        d.status1 = Evaluate(d);
    }
}

// A start or a parameter write; false where the device refuses it.
bool Line::Apply(Device &d, const std::string &command, const std::string &value, double now) {
    const DeviceCommand *cmd = FindCommand(command);
    if (cmd == &kDeviceFunction && value.empty()) {
        d.testing = true;
        d.testEndsAt = now + testSeconds_;
        // A new test ends a forced status byte 1, so its own result can show.
        d.forcedStatus[0] = -1;
        return true;
    }
    if (cmd != &kParameterWrite)
        return false;
    const Parameter &p = *ParameterOf(command[0]);
    double v = 0.0;
    // Catches trailing text: 12.5 fills one field and passes, 12.5x fills two and is refused.
    char rest = 0;
    // The whole value text must be one number, inside the parameter's range.
    if (Scan(value.c_str(), "%f%c", &v, &rest) != 1 || !(v >= p.min && v <= p.max))
        return false;
    // Rounding follows the range check; with no decimals, 2.5 is stored as 3.
    d.Value(p) = p.decimals == 0 ? std::round(v) : v;
    return true;
}

// The answer frame of a read: "#", the address, the command's echo where it
// has one, the value of its shape, CR.
std::string Line::Read(const Device &d, int address, const DeviceCommand &cmd,
                       const std::string &letters) const {
    const std::string echo = cmd.echoesCommand ? letters : std::string();
    const char start = kFrameStart, end = kFrameEnd;
    switch (cmd.shape) {
    case AnswerShape::kText:
        for (const auto &t : kTexts)
            if (t.cmd == &cmd)
                return Text("%c%i%s%s%c", start, address, echo.c_str(), (d.*t.text).c_str(), end);
        return std::string();
    case AnswerShape::kNumber: {
        const Parameter &p = *ParameterOf(letters[0]);
        return Text(p.decimals ? "%c%i%s%f[p1]%c" : "%c%i%s%f[p0]%c", start, address, echo.c_str(),
                    d.Value(p), end);
    }
    case AnswerShape::kByte:
        return Text("%c%i%s%c%x[w2]%c", start, address, echo.c_str(), kStatusMark,
                    Status(d, letters[1] - '0'), end);
    case AnswerShape::kNone:
        break;
    }
    return std::string();
}

Reply Line::Answer(Device &d, int address, const std::string &command, const std::string &value,
                   double now) {
    const Fault fault =
        d.faultCommand.empty() || d.faultCommand == command ? d.fault : Fault::kNone;
    switch (fault) {
    case Fault::kSilent:
        return {};
    case Fault::kNak:
        return {std::string(1, kNak)};
    case Fault::kCan:
        return {std::string(1, kCan)};
    case Fault::kBadAck:
        return {"?"};
    default:
        break;
    }
    // A test under way leaves the device answering its status only.
    const DeviceCommand *cmd = FindCommand(command);
    if (d.testing && cmd != &kStatusRead)
        return {std::string(1, kCan)};

    std::string answer;
    // A read that carries a value goes on to Apply, which refuses it, so the answer is NAK.
    if (cmd && cmd->answerLimit > 0 && value.empty())
        answer = Read(d, address, *cmd, command);
    else if (fault == Fault::kForget && cmd == &kParameterWrite)
        return {std::string(1, ovik3::kAck)};
    else if (!Apply(d, command, value, now))
        return {std::string(1, kNak)};

    Reply reply{std::string(1, ovik3::kAck) + answer};
    switch (fault) {
    case Fault::kBit7:
        reply.bytes[0] = static_cast<char>(ovik3::kAck | 0x80);
        break;
    case Fault::kBadAddress:
        // The bytes are ACK, the start character, then the address digit at index 2. Address 1
        // becomes 2, and the highest wraps to 1.
        if (!answer.empty())
            reply.bytes[2] = static_cast<char>('1' + address % kDeviceAddresses.max);
        break;
    case Fault::kCut:
        // ACK and the first half of the answer remain: an answer of 9 characters leaves 1 + 4
        // bytes. A bare ACK is unchanged.
        reply.bytes.resize(1 + answer.size() / 2);
        break;
    case Fault::kLong:
        if (!answer.empty())
            reply.bytes.insert(reply.bytes.size() - 1, std::string(40, 'X'));
        break;
    case Fault::kSlow:
        reply.delay = kSlowDelaySeconds;
        break;
    default:
        break;
    }
    return reply;
}

Reply Line::Handle(const std::string &frame, double now) {
    if (frame.size() < 3 || frame[0] != ovik3::kFrameStart ||
        !std::isdigit(static_cast<unsigned char>(frame[1])))
        return {};
    const int address = frame[1] - '0';
    // Drops the start, the address and the last character: "#1H1R" and CR give H1R.
    const std::string body = frame.substr(2, frame.size() - 3);
    const std::string command = body.substr(0, 3);
    const std::string value = body.size() > 3 ? body.substr(3) : std::string();
    if (address == ovik3::kCommonAddress) {
        for (Device &d : devices_) {
            if (!d.present || d.fault == Fault::kSilent)
                continue;
            Settle(d, now);
            // Settling first lets a device whose test has just run out take the command; one still
            // testing ignores it.
            if (!d.testing)
                Apply(d, command, value, now);
        }
        return {};
    }
    if (!kDeviceAddresses.Holds(address) || !At(address).present)
        return {};
    Device &d = At(address);
    Settle(d, now);
    if (body.size() < 3)
        return d.fault == Fault::kSilent ? Reply{} : Reply{std::string(1, ovik3::kNak)};
    return Answer(d, address, command, value, now);
}

} // namespace sim
