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
