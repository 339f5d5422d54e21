// Fuzz target: whatever arrives on the simulator's line. The frame reader and
// the devices must take any bytes without crashing, answer only frames that
// are addressed to one of them, and keep every answer within its limit.
#include "driver/protocol.h"
#include "sim/device.h"
#include "sim/frame_reader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The longest answer frame of any command, CR included.
constexpr int LongestAnswer() {
    int longest = 0;
    for (const ovik3::DeviceCommand &cmd : ovik3::kDeviceCommands)
        longest = cmd.answerLimit > longest ? cmd.answerLimit : longest;
    return longest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::Line line(0.0);
    for (int address : {1, 4, 8}) {
        line.At(address).present = true;
        line.At(address).id = sim::Line::DefaultId(address);
    }
    sim::FrameReader reader;
    std::vector<sim::Frame> frames;
    reader.Feed(reinterpret_cast<const char *>(data), size, 0.0, &frames);
    double now = 0.0;
    for (const sim::Frame &frame : frames) {
        if (frame.bytes.size() > sim::FrameReader::kMaxFrame ||
            frame.bytes.front() != ovik3::kFrameStart || frame.bytes.back() != ovik3::kFrameEnd)
            std::abort();
        sim::Reply reply = line.Handle(frame.bytes, now += 0.5);
        const char address = frame.bytes.size() > 1 ? frame.bytes[1] : 0;
        if (!reply.bytes.empty() && address != '1' && address != '4' && address != '8')
            std::abort(); // only a present device answers
        if (reply.bytes.size() > static_cast<size_t>(1 + LongestAnswer()))
            std::abort();
    }
    return 0;
}
