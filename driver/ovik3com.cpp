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

// However many answers of others come before a read's own, it gives up after
// this many time-outs from its frame and this many bytes (the input queue).
constexpr double kSkippingTimeoutsAtMost = 4.0;
constexpr int kSkippedBytesAtMost = 512;

// Holds the command frame, then the answer frame and its terminator.
constexpr int kBufferSize = 32;
constexpr bool AnswersFit() {
    for (const DeviceCommand &cmd : kDeviceCommands)
        if (cmd.answerLimit >= kBufferSize)
            return false;
    return true;
}
static_assert(AnswersFit(), "an answer frame and its terminator must fit the buffer");
static_assert(ZEBOVIK3_ID_BUFFER_SIZE > kIdLengthMax, "the caller's buffer holds a whole text");

using Command = DeviceCommand;

bool AddressAccepted(const Command &cmd, int address) {
    return cmd.addresses.Holds(address);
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
        return ErrorCode(kClassFlushIn, kFlushInSite);
    if (FlushOutQ(port) != 0)
        return ErrorCode(kClassFlushOut, kFlushOutSite);
    return 0;
}

// Whether the command to the address reads an acknowledgement: one to every
// device goes out without.
bool ReadsAck(const Command &cmd, int address) {
    return !(cmd.addresses.max == kCommonAddress && address == kCommonAddress);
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
        return cmd.sites.flush ? ErrorCode(kClassFlush, cmd.sites.flush) : flush;

    const int length = cmd.writesSix ? 6 : static_cast<int>(std::strlen(buffer));
    const int written = ComWrt(port, buffer, length);
    if (written < 0)
        return ErrorCode(kClassWrite, cmd.sites.write);
    if (written != length)
        return ErrorCode(cmd.writesSix ? kClassShortWrite : kClassWrite, cmd.sites.shortWrite);
    if (!DrainOutput(port, length))
        return ErrorCode(kClassWrite, cmd.sites.drain);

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
            return ErrorCode(kClassNak, cmd.sites.nak);
        if (ack == kCan)
            return ErrorCode(kClassCan, cmd.sites.can);
        // Silence after another's answer: what came was no answer to this read.
        if (ack < 0)
            return ErrorCode(skipped ? kClassBadAnswer : kClassNoAnswer,
                             skipped ? cmd.sites.parse : cmd.sites.noAck);
        if (ack != kAck)
            return ErrorCode(kClassBadAnswer, cmd.sites.notAck);
        if (cmd.answerLimit == 0)
            return 0;

        int count = 0;
        do {
            const signed char ch = Character(ComRdByte(port));
            if (ch < 0)
                return ErrorCode(kClassBadAnswer, cmd.sites.answer);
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
                return ErrorCode(kClassBadAnswer, cmd.sites.parse);
            if (ended)
                break;
            const signed char ch = Character(ComRdByte(port));
            if (ch < 0)
                return ErrorCode(kClassBadAnswer, cmd.sites.parse);
            ended = ch == kFrameEnd;
        }
        ComLateAnswerTaken(port, owner);
    }
}

// The command's three characters, the variant's character in place of its '*'.
void Letters(const Command &cmd, char variant, char letters[3]) {
    for (int i = 0; i < 3; ++i)
        letters[i] = cmd.letters[i] == '*' ? variant : cmd.letters[i];
}

// Steps 1 and 2 of a parameter command: the address, then the name. 0 with
// the parameter and its place in kParameters, or the command's code.
int ChooseParameter(const Command &cmd, int address, const char *name, const Parameter **parameter,
                    int *index) {
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.sites.address);
    *parameter = FindParameter(name);
    if (!*parameter)
        return ErrorCode(kClassName, cmd.sites.name);
    *index = static_cast<int>(*parameter - kParameters);
    return 0;
}

// A command whose address and name passed: its frame into buffer, then the
// exchange. A parameter's value goes with the parameter's digits.
int Send(int port, int address, const Command &cmd, const char letters[3], char *buffer,
         const Parameter *parameter = nullptr, double value = 0.0) {
    int formatted = 0;
    if (cmd.value == ValueText::kParameter) {
        // Fmt rounds half away from zero on the value as typed (12.25 goes out
        // as 12.3); a mode goes out as a whole number without a point: "#1M1W-1".
        const char *format =
            parameter->decimals == 0 ? "%s<%c%i%c%c%c%f[p0]%c" : "%s<%c%i%c%c%c%f[p1]%c";
        formatted = Fmt(buffer, kBufferSize, format, kFrameStart, address, letters[0], letters[1],
                        letters[2], value, kFrameEnd);
    } else {
        // Without value text: the 6-byte frame "#", address, three characters, CR.
        formatted = Fmt(buffer, kBufferSize, "%s<%c%i%c%c%c%c", kFrameStart, address, letters[0],
                        letters[1], letters[2], kFrameEnd);
    }
    if (formatted < 0)
        return ErrorCode(kClassFormat, cmd.sites.format);
    return Exchange(port, address, cmd, buffer);
}

// What a read hands back: a text into the caller's buffer, a number or a byte.
struct Reading {
    char *text = nullptr;
    size_t textSize = 0;
    double number = 0.0;
    int byte = 0;
};

static_assert(
    [] {
        for (const DeviceCommand &cmd : kDeviceCommands)
            if ((cmd.shape == AnswerShape::kNone) != (cmd.answerLimit == 0) ||
                ((cmd.shape == AnswerShape::kNumber || cmd.shape == AnswerShape::kByte) &&
                 !cmd.echoesCommand))
                return false;
        return true;
    }(),
    "a read has an answer limit; a number or a byte comes after the command's echo");

// The answer frame in buffer against the command sent: "#", the address, the
// echo of the command's characters where it has one, the value of its
// shape, CR. A text is scanned into the caller's buffer as it stands.
bool Parse(const Command &cmd, int address, const char letters[3], const char *buffer,
           Reading *out) {
    char start = 0, end = 0, mark = kStatusMark;
    char echo[3] = {letters[0], letters[1], letters[2]};
    int echoed = -1;
    bool scanned = false;
    switch (cmd.shape) {
    case AnswerShape::kText:
        scanned = cmd.echoesCommand
                      ? Scan(buffer, "%s>%c%i[w1]%c%c%c%s%c", &start, &echoed, &echo[0], &echo[1],
                             &echo[2], out->text, out->textSize, &end) == 7
                      : Scan(buffer, "%s>%c%i[w1]%s%c", &start, &echoed, out->text, out->textSize,
                             &end) == 4 &&
                            !EchoesAnotherRead(out->text);
        break;
    case AnswerShape::kNumber:
        scanned = Scan(buffer, "%s>%c%i[w1]%c%c%c%f%c", &start, &echoed, &echo[0], &echo[1],
                       &echo[2], &out->number, &end) == 7;
        break;
    case AnswerShape::kByte:
        scanned = Scan(buffer, "%s>%c%i[w1]%c%c%c%c%x[w2]%c", &start, &echoed, &echo[0], &echo[1],
                       &echo[2], &mark, &out->byte, &end) == 8;
        break;
    case AnswerShape::kNone:
        return true;
    }
    return scanned && start == kFrameStart && echoed == address && end == kFrameEnd &&
           std::memcmp(echo, letters, 3) == 0 && mark == kStatusMark;
}

// A read whose address and name passed: the command, then its answer.
int Read(int port, int address, const Command &cmd, char variant, Reading *out) {
    char letters[3];
    Letters(cmd, variant, letters);
    char buffer[kBufferSize];
    if (int result = Send(port, address, cmd, letters, buffer))
        return result;
    return Parse(cmd, address, letters, buffer, out) ? 0
                                                     : ErrorCode(kClassBadAnswer, cmd.sites.parse);
}

} // namespace

int ZEBOVIK3_Open(int port) {
    static const char *const kDeviceNames[] = {"com1", "com2", "com3", "com4",
                                               "com5", "com6", "com7", "com8"};
    static_assert(sizeof kDeviceNames / sizeof kDeviceNames[0] == kPorts.max - kPorts.min + 1);
    if (!kPorts.Holds(port))
        return ErrorCode(kClassOpen, kOpenPortSite);
    char deviceName[8];
    std::strcpy(deviceName, kDeviceNames[port - kPorts.min]);
    if (OpenComConfig(port, deviceName, 9600, 1, 7, 1, 512, 512) != 0)
        return ErrorCode(kClassOpen, kOpenSite);
    return 0;
}

int ZEBOVIK3_Close(int port) {
    return CloseCom(port) != 0 ? ErrorCode(kClassClose, kCloseSite) : 0;
}

int ZEBOVIK3_Timeout(int port, double seconds) {
    return SetComTime(port, seconds) != 0 ? ErrorCode(kClassTimeout, kTimeoutSite) : 0;
}

int ZEBOVIK3_IDLesen(int port, int address, char *idText) {
    const Command &cmd = kIdRead;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.sites.address);
    Reading reading;
    reading.text = idText;
    reading.textSize = ZEBOVIK3_ID_BUFFER_SIZE;
    return Read(port, address, cmd, 0, &reading);
}

int ZEBOVIK3_DeviceFunction(int port, int address, const char *functionName) {
    const Command &cmd = kDeviceFunction;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.sites.address);
    if (!functionName || std::strcmp(functionName, "start") != 0)
        return ErrorCode(kClassName, cmd.sites.name);
    char buffer[kBufferSize];
    return Send(port, address, cmd, cmd.letters, buffer);
}

int ZEBOVIK3_AwaitStart(int port, int address) {
    if (!AddressAccepted(kDeviceFunction, address))
        return ErrorCode(kClassAddress, kDeviceFunction.sites.address);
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
    char letters[3];
    Letters(cmd, parameter->letter, letters);
    char buffer[kBufferSize];
    return Send(port, address, cmd, letters, buffer, parameter, value);
}

int ZEBOVIK3_ParameterLesen(int port, int address, const char *parameterName, double *value) {
    const Command &cmd = kParameterRead;
    const Parameter *parameter = nullptr;
    int index = 0;
    if (int refused = ChooseParameter(cmd, address, parameterName, &parameter, &index))
        return refused;
    Reading reading;
    if (int result = Read(port, address, cmd, parameter->letter, &reading))
        return result;
    *value = reading.number;
    return 0;
}

int ZEBOVIK3_StatusLesen(int port, int address, int selector, int *status) {
    const Command &cmd = kStatusRead;
    if (!AddressAccepted(cmd, address))
        return ErrorCode(kClassAddress, cmd.sites.address);
    Reading reading;
    if (int result = Read(port, address, cmd, selector == 1 ? '1' : '2', &reading))
        return result;
    *status = reading.byte;
    return 0;
}
