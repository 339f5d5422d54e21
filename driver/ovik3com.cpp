#include "driver/ovik3com.h"

#include "driver/protocol.h"

#include "errors/error_classes.h"

#include "platform/serial/rs232.h"
#include "platform/system/deadline.h"
#include "platform/text/formatio.h"

#include <algorithm>
#include <cstring>

using namespace ovik3;

namespace {

// One command's share of the transaction: which addresses it takes, how it
// writes its frame, whether an answer frame follows, and the site number of
// every place where it can fail.
struct Command {
    int minAddress;
    int maxAddress;     // 9 means the command takes the common address
    bool writesSix;     // writes exactly 6 bytes (a short write is class -114), else
                        // the frame's length (class -101)
    int answerLimit;    // 0: nothing follows the acknowledgement
    bool echoesCommand; // the answer frame repeats the three command characters
    int flushSite;      // 0: a flush failure is passed on unchanged, else class -112 here
    int addressSite, nameSite, formatSite;
    int writeSite, shortWriteSite, drainSite;
    int nakSite, canSite, noAckSite, notAckSite;
    int answerSite, parseSite;
};

// clang-format off
//                                   addresses  six  limit                  echo   flush addr name fmt write short drain nak can none other answer parse
constexpr Command kIdRead =         {1, 8, true,  kIdAnswerLimit,        false,  0,  5,  0,  6,  7,  8, 68,  9, 10, 11, 12, 13, 14};
constexpr Command kDeviceFunction = {0, 9, false, 0,                     false,  0, 15, 16, 17, 18, 19, 69, 20, 21, 22, 23,  0,  0};
constexpr Command kParameterWrite = {1, 9, false, 0,                     false, 37, 24, 35, 36, 38, 39, 70, 40, 41, 42, 43,  0,  0};
constexpr Command kParameterRead =  {0, 8, true,  kParameterAnswerLimit, true,  47, 44, 45, 46, 48, 49, 71, 50, 51, 52, 53, 54, 55};
constexpr Command kStatusRead =     {0, 8, true,  kStatusAnswerLimit,    true,   0, 56,  0, 57, 58, 59, 72, 60, 61, 62, 63, 64, 65};
// clang-format on

// However many answers of others come before a read's own, it gives up after
// this many time-outs from its frame and this many bytes (the input queue).
constexpr double kSkippingTimeoutsAtMost = 4.0;
constexpr int kSkippedBytesAtMost = 512;

// Holds the command frame, then the answer frame and its terminator.
constexpr int kBufferSize = 32;
static_assert(kIdAnswerLimit < kBufferSize && kParameterAnswerLimit < kBufferSize &&
                  kStatusAnswerLimit < kBufferSize,
              "an answer frame and its terminator must fit the buffer");

// Write sites 25 to 27: a value outside the parameter's range, in kParameters order.
constexpr int kRangeSites[] = {25, 26, 27};

bool AddressAccepted(const Command &cmd, int address) {
    return address >= cmd.minAddress && address <= cmd.maxAddress;
}

// Waits until the frame has left the output queue. The wait gives up after the
// port's time-out plus the frame's time on the wire, so that a queue that never
// drains cannot hold the program.
bool DrainOutput(int port, int frameLength) {
    double timeout = 0.0;
    if (GetComTime(port, &timeout) != 0)
        return false;
    const Deadline deadline = Deadline::In(timeout + frameLength * kCharacterSeconds);
    for (;;) {
        int pending = GetOutQLen(port);
        if (pending == 0)
            return true;
        if (pending < 0 || deadline.Passed())
            return false;
        // As long as what is queued takes on the wire, and at least a
        // millisecond: a shorter pause is no pause at all where the system
        // sleeps in whole milliseconds, and the wait would spin.
        const double seconds = std::min(pending * kCharacterSeconds, deadline.SecondsLeft());
        Deadline::In(std::max(0.001, seconds)).Await();
    }
}

// A read result as the character it stands for: its low eight bits taken as a
// signed byte, so that a failed read and a byte with bit 7 set are both negative.
signed char Character(int readResult) {
    return static_cast<signed char>(static_cast<unsigned>(readResult) & 0xFFu);
}

int FlushComPort(int port) {
    if (FlushInQ(port) != 0)
        return ErrorCode(kClassFlushIn, 66);
    if (FlushOutQ(port) != 0)
        return ErrorCode(kClassFlushOut, 67);
    return 0;
}

// Whether the command to the address reads an acknowledgement: one to every
// device goes out without.
bool ReadsAck(const Command &cmd, int address) {
    return !(cmd.maxAddress == kCommonAddress && address == kCommonAddress);
}

// A bare acknowledgement names neither address nor command: one that comes
// late for an earlier command would pass for this one's, so such a command
// waits until none can come any more; the flush then drops what came. A
// read's answer echoes its address (and the command, but for the
// identification): the read skips the late answers of others, and waits
// only after a time-out of its own address, whose late answer may be a bare
// acknowledgement or the answer to the same command.
void AwaitLateAnswers(int port, int address, const Command &cmd) {
    if (ReadsAck(cmd, address))
        ComAwaitLateAnswers(port, address,
                            cmd.answerLimit == 0 ? kComLateAnyPeer : kComLateSamePeer);
}

// The port's time-out (0 where it cannot be read: the reads fail then too).
double Timeout(int port) {
    double seconds = 0.0;
    return GetComTime(port, &seconds) == 0 ? seconds : 0.0;
}

// Whether an answer frame is another command's: it echoes another address
// ("#5..." to "#6IDR"), or, for a read whose answer echoes its command,
// another command ("#5H1R..." to "#5L1R"); an identification echoes no
// command, but has no other read's shape ("#5S1R$00" to "#5IDR"). Such a
// frame is a late answer, not a garbled one of this read's.
bool AnothersAnswer(const Command &cmd, const char *sent, const char *answer, int count) {
    if (count < 2 || answer[0] != kFrameStart || answer[1] < '0' || answer[1] > '9')
        return false;
    if (answer[1] != sent[1])
        return true;
    const std::string_view payload(answer + 2, static_cast<size_t>(count - 2));
    if (!cmd.echoesCommand)
        return EchoesAnotherRead(payload);
    return payload.size() >= 3 && payload.substr(0, 3) != std::string_view(sent + 2, 3);
}

// Steps 4 to 9 of every command: flush, write the frame in buffer, wait for the
// output queue, read the acknowledgement and, for a read command, the answer
// frame into buffer (terminated). Returns 0 or the command's error code.
int Exchange(int port, int address, const Command &cmd, char *buffer) {
    AwaitLateAnswers(port, address, cmd);
    int flush = FlushComPort(port);
    if (flush != 0)
        return cmd.flushSite ? ErrorCode(kClassFlush, cmd.flushSite) : flush;

    const int length = cmd.writesSix ? 6 : static_cast<int>(std::strlen(buffer));
    const int written = ComWrt(port, buffer, length);
    if (written < 0)
        return ErrorCode(kClassWrite, cmd.writeSite);
    if (written != length)
        return ErrorCode(cmd.writesSix ? kClassShortWrite : kClassWrite, cmd.shortWriteSite);
    if (!DrainOutput(port, length))
        return ErrorCode(kClassWrite, cmd.drainSite);

    if (!ReadsAck(cmd, address))
        return 0;

    // The command frame, to tell this read's answer from another's.
    char sent[kBufferSize];
    std::memcpy(sent, buffer, static_cast<size_t>(length));
    const Deadline giveUp = Deadline::In(kSkippingTimeoutsAtMost * Timeout(port));
    int skipped = 0; // bytes of others' answers taken before this one's
    for (;;) {
        const signed char ack = Character(ComRdByte(port));
        if (ack == kNak)
            return ErrorCode(kClassNak, cmd.nakSite);
        if (ack == kCan)
            return ErrorCode(kClassCan, cmd.canSite);
        // Silence after another's answer: what came was no answer to this read.
        if (ack < 0)
            return ErrorCode(skipped ? kClassBadAnswer : kClassNoAnswer,
                             skipped ? cmd.parseSite : cmd.noAckSite);
        if (ack != kAck)
            return ErrorCode(kClassBadAnswer, cmd.notAckSite);
        if (cmd.answerLimit == 0)
            return 0;

        int count = 0;
        do {
            const signed char ch = Character(ComRdByte(port));
            if (ch < 0)
                return ErrorCode(kClassBadAnswer, cmd.answerSite);
            buffer[count++] = ch;
        } while (buffer[count - 1] != kFrameEnd && count < cmd.answerLimit);
        buffer[count] = '\0';
        if (!AnothersAnswer(cmd, sent, buffer, count))
            return 0;
        // Another's late answer: dropped to its end, and the read goes on.
        const int owner = buffer[1] - '0';
        skipped += 1 + count;
        for (bool ended = buffer[count - 1] == kFrameEnd;; ++skipped) {
            if (skipped >= kSkippedBytesAtMost || giveUp.Passed())
                return ErrorCode(kClassBadAnswer, cmd.parseSite);
            if (ended)
                break;
            const signed char ch = Character(ComRdByte(port));
            if (ch < 0)
                return ErrorCode(kClassBadAnswer, cmd.parseSite);
            ended = ch == kFrameEnd;
        }
        ComLateAnswerTaken(port, owner);
    }
}

// The 6-byte frame of a command without value text: "#", address, three command characters, CR.
int FormatFrame(char *buffer, int address, char c1, char c2, char c3) {
    return Fmt(buffer, kBufferSize, "%s<%c%i%c%c%c%c", kFrameStart, address, c1, c2, c3, kFrameEnd);
}

// Steps 1 and 2 of a parameter command: the address, then the name. 0 with
// the parameter and its place in kParameters, or the command's code.
int ChooseParameter(const Command &cmd, int address, const char *name, const Parameter **parameter,
                    int *index) {
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.addressSite);
    *parameter = FindParameter(name);
    if (!*parameter)
        return ErrorCode(kClassName, cmd.nameSite);
    *index = static_cast<int>(*parameter - kParameters);
    return 0;
}

} // namespace

int ZEBOVIK3_Open(int port) {
    static const char *const kDeviceNames[] = {"com1", "com2", "com3", "com4",
                                               "com5", "com6", "com7", "com8"};
    if (port < 1 || port > 8)
        return ErrorCode(kClassOpen, 1);
    char deviceName[8];
    std::strcpy(deviceName, kDeviceNames[port - 1]);
    if (OpenComConfig(port, deviceName, 9600, 1, 7, 1, 512, 512) != 0)
        return ErrorCode(kClassOpen, 2);
    return 0;
}

int ZEBOVIK3_Close(int port) {
    return CloseCom(port) != 0 ? ErrorCode(kClassClose, 3) : 0;
}

int ZEBOVIK3_Timeout(int port, double seconds) {
    return SetComTime(port, seconds) != 0 ? ErrorCode(kClassTimeout, 4) : 0;
}

int ZEBOVIK3_IDLesen(int port, int address, char *idText) {
    const Command &cmd = kIdRead;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.addressSite);
    char buffer[kBufferSize];
    if (FormatFrame(buffer, address, 'I', 'D', 'R') < 0)
        return ErrorCode(kClassFormat, cmd.formatSite);
    int result = Exchange(port, address, cmd, buffer);
    if (result != 0)
        return result;
    char start = 0, end = 0;
    int echoed = -1;
    if (Scan(buffer, "%s>%c%i[w1]%s%c", &start, &echoed, idText,
             static_cast<size_t>(ZEBOVIK3_ID_BUFFER_SIZE), &end) != 4 ||
        start != kFrameStart || echoed != address || end != kFrameEnd || EchoesAnotherRead(idText))
        return ErrorCode(kClassBadAnswer, cmd.parseSite);
    return 0;
}

int ZEBOVIK3_DeviceFunction(int port, int address, const char *functionName) {
    const Command &cmd = kDeviceFunction;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.addressSite);
    if (!functionName || std::strcmp(functionName, "start") != 0)
        return ErrorCode(kClassName, cmd.nameSite);
    char buffer[kBufferSize];
    if (FormatFrame(buffer, address, 'D', 'F', '1') < 0)
        return ErrorCode(kClassFormat, cmd.formatSite);
    return Exchange(port, address, cmd, buffer);
}

int ZEBOVIK3_AwaitStart(int port, int address) {
    if (!AddressAccepted(kDeviceFunction, address))
        return ErrorCode(kClassAddress, kDeviceFunction.addressSite);
    AwaitLateAnswers(port, address, kDeviceFunction);
    return 0;
}

int ZEBOVIK3_ParameterSchreiben(int port, int address, const char *parameterName, double value) {
    const Command &cmd = kParameterWrite;
    const Parameter *parameter = nullptr;
    int index = 0;
    if (int refused = ChooseParameter(cmd, address, parameterName, &parameter, &index))
        return refused;
    // Tested on the value as passed, before rounding; not-a-number fails too.
    if (!(value >= parameter->min && value <= parameter->max))
        return ErrorCode(kClassRange, kRangeSites[index]);
    char buffer[kBufferSize];
    // Fmt rounds half away from zero on the value as typed (12.25 goes out as
    // 12.3); a mode goes out as a whole number without a point: "#1M1W-1".
    const char *format =
        parameter->decimals == 0 ? "%s<%c%i%c%c%c%f[p0]%c" : "%s<%c%i%c%c%c%f[p1]%c";
    if (Fmt(buffer, kBufferSize, format, kFrameStart, address, parameter->letter, '1', 'W', value,
            kFrameEnd) < 0)
        return ErrorCode(kClassFormat, cmd.formatSite);
    return Exchange(port, address, cmd, buffer);
}

int ZEBOVIK3_ParameterLesen(int port, int address, const char *parameterName, double *value) {
    const Command &cmd = kParameterRead;
    const Parameter *parameter = nullptr;
    int index = 0;
    if (int refused = ChooseParameter(cmd, address, parameterName, &parameter, &index))
        return refused;
    char buffer[kBufferSize];
    if (FormatFrame(buffer, address, parameter->letter, '1', 'R') < 0)
        return ErrorCode(kClassFormat, cmd.formatSite);
    int result = Exchange(port, address, cmd, buffer);
    if (result != 0)
        return result;
    char start = 0, letter = 0, one = 0, read = 0, end = 0;
    int echoed = -1;
    double number = 0.0;
    if (Scan(buffer, "%s>%c%i[w1]%c%c%c%f%c", &start, &echoed, &letter, &one, &read, &number,
             &end) != 7 ||
        start != kFrameStart || echoed != address || end != kFrameEnd ||
        letter != parameter->letter || one != '1' || read != 'R')
        return ErrorCode(kClassBadAnswer, cmd.parseSite);
    *value = number;
    return 0;
}

int ZEBOVIK3_StatusLesen(int port, int address, int selector, int *status) {
    const Command &cmd = kStatusRead;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.addressSite);
    const char which = selector == 1 ? '1' : '2';
    char buffer[kBufferSize];
    if (FormatFrame(buffer, address, 'S', which, 'R') < 0)
        return ErrorCode(kClassFormat, cmd.formatSite);
    int result = Exchange(port, address, cmd, buffer);
    if (result != 0)
        return result;
    char start = 0, s = 0, digit = 0, read = 0, mark = 0, end = 0;
    int echoed = -1, byte = 0;
    if (Scan(buffer, "%s>%c%i[w1]%c%c%c%c%x[w2]%c", &start, &echoed, &s, &digit, &read, &mark,
             &byte, &end) != 8 ||
        start != kFrameStart || echoed != address || end != kFrameEnd || s != 'S' ||
        digit != which || read != 'R' || mark != kStatusMark)
        return ErrorCode(kClassBadAnswer, cmd.parseSite);
    *status = byte;
    return 0;
}
