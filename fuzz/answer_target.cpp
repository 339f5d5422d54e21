// Fuzz target: whatever a device sends back, for every kind of read command.
// The reply bytes come through the scripted backend; the driver must not
// crash or run past a buffer, and its code must be of the class that the
// stage where the reply went wrong calls for.
#include "driver/ovik3com.h"
#include "driver/protocol.h"
#include "errors/error_classes.h"
#include "platform/serial/rs232.h"
#include "tests/support/fake_com.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPort = 1;

using ovik3::DeviceCommand;

// The code the reply must give at the acknowledgement or while the answer is
// read, or 0 when it reaches the parse (which may still refuse it).
int StageCode(const uint8_t *data, size_t size, const DeviceCommand &cmd) {
    const ovik3::Sites &sites = cmd.sites;
    if (size == 0)
        return ErrorCode(kClassNoAnswer, sites.noAck);
    const signed char ack = static_cast<signed char>(data[0]);
    if (ack == ovik3::kNak)
        return ErrorCode(kClassNak, sites.nak);
    if (ack == ovik3::kCan)
        return ErrorCode(kClassCan, sites.can);
    if (ack < 0)
        return ErrorCode(kClassNoAnswer, sites.noAck);
    if (ack != ovik3::kAck)
        return ErrorCode(kClassBadAnswer, sites.notAck);
    for (size_t i = 1; i <= static_cast<size_t>(cmd.answerLimit); ++i) {
        if (i >= size || static_cast<signed char>(data[i]) < 0)
            return ErrorCode(kClassBadAnswer, sites.answer);
        if (data[i] == ovik3::kFrameEnd)
            break;
    }
    return 0;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 256)
        return 0;
    static bool opened = false;
    if (!opened) {
        fake_com::Install();
        Check(OpenComConfig(kPort, "com1", 9600, 1, 7, 1, 512, 512) == 0);
        SetComTime(kPort, 0.0);
        opened = true;
    }
    // The first byte picks the command and the address; the rest is the reply.
    const int which = data[0] % 4;
    const int address = 1 + (data[0] >> 2) % 8;
    const uint8_t *reply = data + 1;
    const size_t length = size - 1;
    fake_com::Script &script = fake_com::Current();
    script = fake_com::Script();
    script.reply.assign(reply, reply + length);

    const DeviceCommand *cmd = nullptr;
    int result = 0;
    if (which == 0) {
        char text[ZEBOVIK3_ID_BUFFER_SIZE + 8];
        std::memset(text, 0x55, sizeof text);
        cmd = &ovik3::kIdRead;
        result = ZEBOVIK3_IDLesen(kPort, address, text);
        // Nothing beyond the buffer the caller promised.
        for (size_t i = ZEBOVIK3_ID_BUFFER_SIZE; i < sizeof text; ++i)
            Check(text[i] == 0x55);
        if (result == 0) {
            size_t n = std::strlen(text);
            Check(n >= 1 && n <= static_cast<size_t>(ovik3::kIdLengthMax));
            Check(std::memcmp(text, reply + 3, n) == 0 && reply[3 + n] == ovik3::kFrameEnd);
        }
    } else if (which == 1 || which == 2) {
        double value = 12345.0;
        cmd = &ovik3::kParameterRead;
        const ovik3::Parameter &p = which == 1 ? ovik3::kMinwert : ovik3::kMode;
        result = ZEBOVIK3_ParameterLesen(kPort, address, p.name, &value);
        Check(result == 0 ? std::isfinite(value) : value == 12345.0);
    } else {
        int status = -7;
        cmd = &ovik3::kStatusRead;
        result = ZEBOVIK3_StatusLesen(kPort, address, 1, &status);
        Check(result == 0 ? status >= 0 && status <= 255 : status == -7);
    }
    const int expected = StageCode(reply, length, *cmd);
    Check(expected != 0 ? result == expected
                        : result == 0 || result == ErrorCode(kClassBadAnswer, cmd->sites.parse));
    return 0;
}
