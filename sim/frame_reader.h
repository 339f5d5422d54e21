// Cuts the bytes from the line into command frames: "#" up to CR. Anything
// else is noise: a new "#" starts over, and a frame that grows past any real
// command is dropped whole.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct Frame {
    std::string bytes; // "#" ... CR
    double startedAt;  // when its "#" arrived
};

class FrameReader {
  public:
    static constexpr size_t kMaxFrame = 32;

    void Feed(const char *bytes, size_t count, double now, std::vector<Frame> *frames);

  private:
    bool inFrame_ = false;
    std::string partial_;
    double startedAt_ = 0.0;
};

} // namespace sim
