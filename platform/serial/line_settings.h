// How a serial line is to be set: speed, character frame, queues.
#pragma once

struct ComLineSettings {
    long baudRate;
    int parity; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits;
    int stopBits;
    int inputQueueSize;
    int outputQueueSize;
};

// Whether the character frame is one a line can be set to: a speed, parity 0
// to 4, 5 to 8 data bits, 1 or 2 stop bits. The port table checks it before
// any backend opens anything; a backend may refuse a speed it cannot set.
inline bool ComFrameValid(const ComLineSettings &s) {
    return s.baudRate > 0 && s.parity >= 0 && s.parity <= 4 && s.dataBits >= 5 && s.dataBits <= 8 &&
           s.stopBits >= 1 && s.stopBits <= 2;
}
