// A scripted serial backend: replies, time-outs and a forced failure of any
// operation, with a log of what the port layer asked of it.
#pragma once

#include "platform/serial/com_backend.h"

#include <deque>
#include <string>
#include <vector>

namespace fake_com {

enum Op { kOpen, kClose, kFlushIn, kFlushOut, kWrite, kOutQueue, kRead, kOpCount };

struct Script {
    int fail[kOpCount] = {};      // non-zero: the operation returns this instead of working
    int writeCount = -1;          // 0 or more: the write reports this many bytes taken
    int outQueue = 0;             // what the output queue length reports
    std::vector<int> reply;       // read results that arrive once a frame is written
    std::deque<int> input;        // read results waiting now; a read past them times out
    std::string written;          // every byte written
    std::vector<std::string> log; // "open com1", "flushIn", "write", "read" ...
    std::vector<double> readTimeouts;
    std::vector<ComLineSettings> opens; // what each open asked for
};

// Installs the fake as the port layer's backend with an empty script.
Script &Install();
// Restores the default backend.
void Uninstall();
Script &Current();

std::vector<int> Bytes(const std::string &text);

} // namespace fake_com
