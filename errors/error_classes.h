// The error classes this system raises, each once, and the codes raised in
// more than one place. A code is class * 1000 - site (ZEB_errorV3.h); the
// catalogue holds each class's text.
#pragma once

enum ErrorClass {
    kClassOpen = -100,       // the port does not open
    kClassWrite = -101,      // writing to the port failed
    kClassClose = -103,      // closing the port failed
    kClassTimeout = -111,    // the port's time-out could not be set
    kClassFlush = -112,      // a queue could not be emptied
    kClassShortWrite = -114, // not every byte was written
    kClassFlushOut = -123,   // the output queue could not be emptied
    kClassFlushIn = -124,    // the input queue could not be emptied
    kClassFormat = -202,     // a frame could not be formatted
    kClassFile = -301,       // a file could not be written (the results journal)
    kClassAddress = -400,    // an address the command does not take
    kClassName = -401,       // a function or parameter name it does not know
    kClassNak = -402,        // the device answered NAK
    kClassNoAnswer = -403,   // no acknowledgement came
    kClassBadAnswer = -404,  // the answer was not the command's
    kClassCan = -405,        // the device is busy (CAN)
    kClassRange = -500,      // a value outside the parameter's range
    kClassMissing = -503,    // a value the operator must give is missing
    kClassBadData = -505,    // what the operator gave cannot be taken
    kClassPlan = -520,       // the device does not hold the test plan picked
};

constexpr int ErrorCode(int errorClass, int site) {
    return errorClass * 1000 - site;
}

// The results journal could not take a record.
constexpr int kJournalFailed = ErrorCode(kClassFile, 1);
// The panel's unit under test: none given where one is needed, or one
// that is no serial number.
constexpr int kDutMissing = ErrorCode(kClassMissing, 1);
constexpr int kDutRefused = ErrorCode(kClassBadData, 1);
// A start refused, or a plan not taken: the device does not hold the plan's values.
constexpr int kPlanNotHeld = ErrorCode(kClassPlan, 1);
// The panel's timer could not be switched on, or off (class -8, shown in a box).
constexpr int kTimerNotOn = -8101, kTimerNotOff = -8102;
