/*
 * Cuts a byte stream into frames, keeping an unfinished one in the members so that it may span
 * several calls.
 */
#include "sim/frame_reader.h"

#include "driver/protocol.h"

#include <cstdio>

namespace sim {

void FrameReader::Feed(const char *bytes, size_t count, double now, std::vector<Frame> *frames) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == ovik3::kFrameStart) {
            inFrame_ = true;
            partial_.assign(1, c);
            startedAt_ = now;
        } else if (!inFrame_) {
            continue;
        } else if (c == ovik3::kFrameEnd) {
            partial_ += c;
            frames->push_back({partial_, startedAt_});
            inFrame_ = false;
        } else if (partial_.size() + 1 >= kMaxFrame) {
            // With 31 characters held, only a CR is still taken, so a finished frame has at most
            // 32.
            inFrame_ = false; // too long for any command: noise
        } else {
            partial_ += c;
        }
    }
}

} // namespace sim
