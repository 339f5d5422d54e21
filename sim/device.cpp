/*
 * Simulates the devices on the line: a frame and the current time go in, the reply bytes and an
 * optional delay come out. Handle takes the frame apart and settles a test that has run out, then
 * Answer reads a value or has Apply change the device, and finally spoils the reply if a fault is
 * set. No clock runs here, so a test ends only when a later frame brings a time at or past its
 * end. Callers must therefore pass times from one steady clock, in seconds.
 */
#include "sim/device.h"

#include "driver/protocol.h"
#include "platform/text/formatio.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

// Serves both directions of the name lookup, so a new fault needs a row here to be set by name or
// shown.
const struct {
    Fault fault;
    const char *name;
} kFaultNames[] = {
    {Fault::kNone, "none"}, {Fault::kSilent, "silent"}, {Fault::kNak, "nak"},
    {Fault::kCan, "can"},   {Fault::kBadAck, "badack"}, {Fault::kBadAddress, "badaddr"},
    {Fault::kCut, "cut"},   {Fault::kLong, "long"},     {Fault::kSlow, "slow"},
    {Fault::kBit7, "bit7"},
};

// Full scale of the limits; below a quarter of it the device warns.
constexpr double kFullScale = 999.9;

// Status byte 1: limit and polarity results, overall result.
enum : int {
    // One bit per outcome, so that the results for both polarities and the overall result can be
    // combined with OR.
    kPosAbove = 0x01,
    kPosOk = 0x02,
    kPosBelow = 0x04,
    kNegAbove = 0x08,
    kNegOk = 0x10,
    kNegBelow = 0x20,
    kResultOk = 0x40,
    kResultBad = 0x80,
};
// Status byte 2: error flags.
enum : int { kInternal = 0x01, kMinNotBelowMax = 0x02, kMinBelowQuarter = 0x08 };

std::string Text(const char *format, ...) {
    char buffer[64];
    va_list values;
    va_start(values, format);
    // A negative result from VFmt gives an empty string, so no half-built text gets into a reply.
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

// The sign of the mode picks the polarities to check, and zero checks both. The limits themselves
// count as inside. With limits 300 and 500, a measured 550 in mode 0 gives 0x01 | 0x08 | 0x80 =
// 0x89; a measured 400 in mode 1 gives 0x02 | 0x40 = 0x42.
int Line::Evaluate(const Device &d) const {
    int status = 0;
    bool ok = true;
    auto check = [&](int above, int inside, int below) {
        if (d.measured > d.maxwert)
            status |= above;
        else if (d.measured < d.minwert)
            status |= below;
        else
            status |= inside;
        ok = ok && (status & (above | below)) == 0;
    };
    if (d.mode >= 0.0)
        check(kPosAbove, kPosOk, kPosBelow);
    if (d.mode <= 0.0)
        check(kNegAbove, kNegOk, kNegBelow);
    return status | (ok ? kResultOk : kResultBad);
}

// A forced byte wins over everything else. Otherwise byte 1 reads 0 during a test and then holds
// the stored result.
int Line::Status(const Device &d, int which) const {
    if (which == 1)
        return d.forcedStatus[0] >= 0 ? d.forcedStatus[0] : d.testing ? 0 : d.status1;
    if (d.forcedStatus[1] >= 0)
        return d.forcedStatus[1];
    // Worked out afresh at each read, so a changed limit shows at once. A minwert of 200 with a
    // maxwert of 100 gives 0x02 | 0x08 = 0x0A, as 200 is below 249.975.
    return (d.internalFault ? kInternal : 0) | (d.minwert >= d.maxwert ? kMinNotBelowMax : 0) |
           (d.minwert < kFullScale / 4 ? kMinBelowQuarter : 0);
}

// Must run before a frame is acted on, or a finished test would still block commands. The result
// uses the measured value of this moment, so one set while the test ran still counts.
void Line::Settle(Device &d, double now) {
    if (d.testing && now >= d.testEndsAt) {
        d.testing = false;
        d.status1 = Evaluate(d);
    }
}

// A start or a parameter write; false where the device refuses it.
bool Line::Apply(Device &d, const std::string &command, const std::string &value, double now) {
    if (command == "DF1" && value.empty()) {
        d.testing = true;
        d.testEndsAt = now + testSeconds_;
        // A new test drops a forced byte 1, so its real result can be read; a forced byte 2 stays.
        d.forcedStatus[0] = -1;
        return true;
    }
    for (const ovik3::Parameter &p : ovik3::kParameters) {
        if (command != std::string{p.letter, '1', 'W'})
            continue;
        double v = 0.0;
        // Catches a character after the number: if it gets filled, the count is no longer 1 and
        // the write is refused.
        char rest = 0;
        // The whole value text must be one number, inside the parameter's range.
        if (Scan(value.c_str(), "%f%c", &v, &rest) != 1 || !(v >= p.min && v <= p.max))
            return false;
        if (p.letter == 'L')
            d.minwert = v;
        else if (p.letter == 'H')
            d.maxwert = v;
        else
            d.mode = std::round(v);
        return true;
    }
    return false;
}

// The order matters: the first group of faults returns before Apply, so the device stays
// unchanged, while the second group damages the reply to a command that has already taken effect.
Reply Line::Answer(Device &d, int address, const std::string &command, const std::string &value,
                   double now) {
    const Fault fault =
        d.faultCommand.empty() || d.faultCommand == command ? d.fault : Fault::kNone;
    switch (fault) {
    case Fault::kSilent:
        return {};
    case Fault::kNak:
        return {std::string(1, ovik3::kNak)};
    case Fault::kCan:
        return {std::string(1, ovik3::kCan)};
    case Fault::kBadAck:
        return {"?"};
    default:
        break;
    }
    const bool statusRead = command == "S1R" || command == "S2R";
    // During a test only the two status reads get through, which lets the other side poll for the
    // end.
    if (d.testing && !statusRead)
        return {std::string(1, ovik3::kCan)};

    std::string answer;
    const char start = ovik3::kFrameStart, end = ovik3::kFrameEnd;
    const ovik3::Parameter *read = nullptr;
    for (const ovik3::Parameter &p : ovik3::kParameters)
        if (command == std::string{p.letter, '1', 'R'})
            read = &p;
    if (command == "IDR" && value.empty()) {
        answer = Text("%c%i%s%c", start, address, d.id.c_str(), end);
    } else if (read && value.empty()) {
        double v = read->letter == 'L' ? d.minwert : read->letter == 'H' ? d.maxwert : d.mode;
        answer = Text(read->decimals ? "%c%i%c%c%c%f[p1]%c" : "%c%i%c%c%c%f[p0]%c", start, address,
                      read->letter, '1', 'R', v, end);
    } else if (statusRead && value.empty()) {
        answer = Text("%c%i%c%c%c%c%x[w2]%c", start, address, 'S', command[1], 'R',
                      ovik3::kStatusMark, Status(d, command[1] - '0'), end);
    } else if (!Apply(d, command, value, now)) {
        return {std::string(1, ovik3::kNak)};
    }

    // A write or a start leaves answer empty, so the acknowledgement stands alone. A read command
    // with a value attached matches no branch above, fails in Apply and is refused.
    Reply reply{std::string(1, ovik3::kAck) + answer};
    switch (fault) {
    case Fault::kBit7:
        reply.bytes[0] = static_cast<char>(ovik3::kAck | 0x80);
        break;
    case Fault::kBadAddress:
        // Index 2 is the address digit, after the acknowledgement and the frame start. The
        // replacement always differs from the real one: 3 becomes 4, and 8 wraps to 1.
        if (!answer.empty())
            reply.bytes[2] = static_cast<char>('1' + address % 8);
        break;
    case Fault::kCut:
        // Keeps the acknowledgement and half the answer, so 10 characters shrink to 5.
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
    // Drops the start, the address and the last character, which is taken as the frame end. A body
    // of "H1W450" splits into command "H1W" and value "450".
    const std::string body = frame.substr(2, frame.size() - 3);
    const std::string command = body.substr(0, 3);
    const std::string value = body.size() > 3 ? body.substr(3) : std::string();
    // Reaches every present device that is neither silent nor testing, and sends no reply, not
    // even for a refused value.
    if (address == ovik3::kCommonAddress) {
        for (Device &d : devices_) {
            if (!d.present || d.fault == Fault::kSilent)
                continue;
            Settle(d, now);
            if (!d.testing)
                Apply(d, command, value, now);
        }
        return {};
    }
    // The range test comes first so that At is not called with 0 or 9.
    if (address < 1 || address > 8 || !At(address).present)
        return {};
    Device &d = At(address);
    Settle(d, now);
    if (body.size() < 3)
        return d.fault == Fault::kSilent ? Reply{} : Reply{std::string(1, ovik3::kNak)};
    return Answer(d, address, command, value, now);
}

} // namespace sim
