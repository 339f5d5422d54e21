// Every failure site of the driver, reached through the scripted backend.
#include "driver/ovik3com.h"
#include "platform/serial/rs232.h"
#include "tests/support/fake_com.h"
#include "tests/support/fmt_failure.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using fake_com::Bytes;
using fake_com::Script;

// The helpers below and the Driver fixture all use this one port, so a helper called outside the
// fixture finds it closed unless the test opens it first.
constexpr int kPort = 1;

// Gives back the driver's result code alone and drops the identification text. Tests that look at
// the text call ZEBOVIK3_IDLesen themselves.
int Id(int address) {
    char text[ZEBOVIK3_ID_BUFFER_SIZE];
    return ZEBOVIK3_IDLesen(kPort, address, text);
}
// The default is the one spelling the table expects to be accepted: "Start" and "start " with a
// blank are refused, and so is a null name, which is passed through here unchanged.
int Start(int address, const char *name = "start") {
    return ZEBOVIK3_DeviceFunction(kPort, address, name);
}
int Write(int address, const char *name, double value) {
    return ZEBOVIK3_ParameterSchreiben(kPort, address, name, value);
}
// The value read is thrown away, so this helper can only prove result codes.
// ResultsAreWrittenOnlyOnSuccess checks what reaches the caller's variable.
int Read(int address, const char *name) {
    double value = 0;
    return ZEBOVIK3_ParameterLesen(kPort, address, name, &value);
}
// Selector 1 asks for S1. The frames test shows 0, 3 and -1 all going out as S2, so no selector
// value is refused.
int Status(int address, int selector) {
    int status = 0;
    return ZEBOVIK3_StatusLesen(kPort, address, selector, &status);
}

// Gives each test an installed scripted backend, an open port 1, a short time-out and an empty
// log. Tests that need the port closed, or that count the opens, use the plain DriverLink suite
// instead.
class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        script = &fake_com::Install();
        ASSERT_EQ(ZEBOVIK3_Open(kPort), 0);
        // Many cases end in silence or a stuck queue and run until the time-out, so it is kept at
        // 0.05 s. Tests that measure the time-out set their own.
        ASSERT_EQ(ZEBOVIK3_Timeout(kPort, 0.05), 0);
        // Opening the port has already logged an entry ("open com1"). Without this, tests that
        // compare the whole log or expect it empty would fail.
        script->log.clear();
    }
    void TearDown() override {
        // The armed formatting failure is not part of the Script, so it would outlive the test if
        // a case left it armed.
        fmt_failure::Disarm();
        // The port is closed while the fake is still installed, and the next SetUp needs it
        // closed, since opening a port that is already open fails with -100002.
        CloseCom(kPort);
        fake_com::Uninstall();
    }
    // Points at the object Install hands out; the fixture does not own it. The tests change it in
    // place between commands.
    Script *script = nullptr;
};

using Setup = std::function<void(Script &)>;

// The bytes are captured by copy because the setup is stored in a table and runs much later. A
// std::string also carries a NUL, which the "status other" row sends as its whole reply.
Setup Reply(const std::string &bytes) {
    return [bytes](Script &s) { s.reply = Bytes(bytes); };
}
// Makes one backend operation return the given result. The driver is expected to replace it with a
// code of its own, so the rows never expect kComErrIo itself.
Setup Fail(fake_com::Op op, int result = kComErrIo) {
    return [op, result](Script &s) { s.fail[op] = result; };
}
// Sets the count that the backend's write reports. The identification frame "#1IDR\r" has 6
// characters, so the rows use 5 and 7 to show that a count too high is refused just like one too
// low.
Setup ShortWrite(int count) {
    return [count](Script &s) { s.writeCount = count; };
}
// The queue reports 3 characters at each look and never drains, so the driver has to give up by
// its own time limit.
Setup StuckQueue() {
    return [](Script &s) { s.outQueue = 3; };
}
// Ignores the script, because this failure sits in the formatting and not in the line. Whoever
// runs this setup has to call Disarm afterwards.
Setup FormatFails() {
    return [](Script &) { fmt_failure::Arm(); };
}
Setup NoSetup() {
    return [](Script &) {};
}

// One row of the table: prepare the line with setup, run call, compare with expected. The setup
// has to run after the script is reset, or the reset wipes it out.
struct Case {
    const char *what;
    Setup setup;
    // Takes no arguments: address, name and value are fixed inside the lambda, so calls of all
    // four command kinds fit one table.
    std::function<int()> call;
    // Zero for success, otherwise a negative number whose thousands are the error class and whose
    // last three digits tell the places apart. A NAK gives -402009 for an identification and
    // -402020 for a start: the same class, two places.
    int expected;
};

// Has to stand before kCases, whose rows build their replies from it: objects of one source file
// are initialised in the order they are written.
const std::string kAck = "\x06";

// Rows with 0 mark the near side of a limit. An answer of "#1", 26 letters and CR is 29 characters
// and passes; with 27 letters the 29th is a letter and not the CR, so it fails. Rows with two
// mistakes fix the order of the checks: address 12 with the name "Start" reports the address. The
// value 999.94 would print as 999.9 but is refused, so the limit applies to the number before
// rounding. One literal is split after \xC4 because the B that follows would be read as a hex
// digit.
const Case kCases[] = {
    // identification
    {"ID address 0", NoSetup(), [] { return Id(0); }, -400005},
    {"ID address 9", NoSetup(), [] { return Id(9); }, -400005},
    {"ID format", FormatFails(), [] { return Id(1); }, -202006},
    {"ID flush in", Fail(fake_com::kFlushIn), [] { return Id(1); }, -124066},
    {"ID flush out", Fail(fake_com::kFlushOut), [] { return Id(1); }, -123067},
    {"ID write error", Fail(fake_com::kWrite), [] { return Id(1); }, -101007},
    {"ID short write", ShortWrite(5), [] { return Id(1); }, -114008},
    {"ID long write", ShortWrite(7), [] { return Id(1); }, -114008},
    {"ID queue error", Fail(fake_com::kOutQueue), [] { return Id(1); }, -101068},
    {"ID queue stuck", StuckQueue(), [] { return Id(1); }, -101068},
    {"ID NAK", Reply("\x15"), [] { return Id(1); }, -402009},
    {"ID CAN", Reply("\x18"), [] { return Id(1); }, -405010},
    {"ID silent", Reply(""), [] { return Id(1); }, -403011},
    {"ID bit 7", Reply("\x86"), [] { return Id(1); }, -403011},
    {"ID read error", Fail(fake_com::kRead), [] { return Id(1); }, -403011},
    {"ID question mark", Reply("?"), [] { return Id(1); }, -404012},
    {"ID stops mid-answer", Reply(kAck + "#1ZEB"), [] { return Id(1); }, -404013},
    {"ID bit 7 in answer",
     Reply(kAck + "#1Z\xC4"
                  "B\r"),
     [] { return Id(1); }, -404013},
    {"ID other address", Reply(kAck + "#4ZEB\r"), [] { return Id(3); }, -404014},
    {"ID space in text", Reply(kAck + "#1ZEB OVIK\r"), [] { return Id(1); }, -404014},
    {"ID space after address", Reply(kAck + "#1 ZEB\r"), [] { return Id(1); }, -404014},
    {"ID no frame start", Reply(kAck + "*1ZEB\r"), [] { return Id(1); }, -404014},
    {"ID empty text", Reply(kAck + "#1\r"), [] { return Id(1); }, -404014},
    {"ID 29 without CR", Reply(kAck + "#1" + std::string(27, 'A') + "\r"), [] { return Id(1); },
     -404014},
    {"ID 26 characters", Reply(kAck + "#1" + std::string(26, 'A') + "\r"), [] { return Id(1); }, 0},

    // device function
    {"start address 10", NoSetup(), [] { return Start(10); }, -400015},
    {"start address -1", NoSetup(), [] { return Start(-1); }, -400015},
    {"start address before name", NoSetup(), [] { return Start(12, "Start"); }, -400015},
    {"start capital S", NoSetup(), [] { return Start(1, "Start"); }, -401016},
    {"start trailing blank", NoSetup(), [] { return Start(1, "start "); }, -401016},
    {"start no name", NoSetup(), [] { return Start(1, nullptr); }, -401016},
    {"start format", FormatFails(), [] { return Start(1); }, -202017},
    {"start flush in", Fail(fake_com::kFlushIn), [] { return Start(1); }, -124066},
    {"start flush out", Fail(fake_com::kFlushOut), [] { return Start(1); }, -123067},
    {"start write error", Fail(fake_com::kWrite), [] { return Start(1); }, -101018},
    {"start short write", ShortWrite(2), [] { return Start(1); }, -101019},
    {"start queue", StuckQueue(), [] { return Start(1); }, -101069},
    {"start NAK", Reply("\x15"), [] { return Start(1); }, -402020},
    {"start CAN", Reply("\x18"), [] { return Start(1); }, -405021},
    {"start silent", Reply(""), [] { return Start(1); }, -403022},
    {"start other", Reply("A"), [] { return Start(1); }, -404023},
    {"start ACK", Reply(kAck), [] { return Start(0); }, 0},
    {"start common address", Reply(""), [] { return Start(9); }, 0},

    // parameter write
    {"write address 0", NoSetup(), [] { return Write(0, "minwert", 1); }, -400024},
    {"write address 10", NoSetup(), [] { return Write(10, "bogus", 1); }, -400024},
    {"write min below", NoSetup(), [] { return Write(1, "minwert", -0.1); }, -500025},
    {"write min above", NoSetup(), [] { return Write(1, "minwert", 1000.0); }, -500025},
    {"write min rounds to limit", NoSetup(), [] { return Write(1, "minwert", 999.94); }, -500025},
    {"write min nan", NoSetup(), [] { return Write(1, "minwert", NAN); }, -500025},
    {"write max above", NoSetup(), [] { return Write(1, "maxwert", 1000.0); }, -500026},
    {"write max below", NoSetup(), [] { return Write(1, "maxwert", -0.1); }, -500026},
    {"write mode 1.5", NoSetup(), [] { return Write(1, "mode", 1.5); }, -500027},
    {"write mode -2", NoSetup(), [] { return Write(1, "mode", -2.0); }, -500027},
    {"write mode inf", NoSetup(), [] { return Write(1, "mode", -INFINITY); }, -500027},
    {"write capital name", NoSetup(), [] { return Write(1, "Minwert", 1); }, -401035},
    {"write unknown name", NoSetup(), [] { return Write(1, "", 1); }, -401035},
    {"write format", FormatFails(), [] { return Write(1, "maxwert", 1); }, -202036},
    {"write flush in", Fail(fake_com::kFlushIn), [] { return Write(1, "mode", 1); }, -112037},
    {"write flush out", Fail(fake_com::kFlushOut), [] { return Write(1, "mode", 1); }, -112037},
    {"write error", Fail(fake_com::kWrite), [] { return Write(1, "mode", 1); }, -101038},
    {"write short", ShortWrite(6), [] { return Write(1, "minwert", 1); }, -101039},
    {"write queue", Fail(fake_com::kOutQueue), [] { return Write(1, "mode", 1); }, -101070},
    {"write NAK", Reply("\x15"), [] { return Write(1, "mode", 1); }, -402040},
    {"write CAN", Reply("\x18"), [] { return Write(1, "mode", 1); }, -405041},
    {"write silent", Reply(""), [] { return Write(1, "mode", 1); }, -403042},
    {"write other", Reply("\r"), [] { return Write(1, "mode", 1); }, -404043},
    {"write common address", Reply(""), [] { return Write(9, "mode", 0); }, 0},

    // parameter read
    {"read address 9", NoSetup(), [] { return Read(9, "minwert"); }, -400044},
    {"read unknown name", NoSetup(), [] { return Read(0, "MODE"); }, -401045},
    {"read format", FormatFails(), [] { return Read(1, "mode"); }, -202046},
    {"read flush in", Fail(fake_com::kFlushIn), [] { return Read(1, "mode"); }, -112047},
    {"read flush out", Fail(fake_com::kFlushOut), [] { return Read(1, "mode"); }, -112047},
    {"read write error", Fail(fake_com::kWrite), [] { return Read(1, "mode"); }, -101048},
    {"read short write", ShortWrite(0), [] { return Read(1, "mode"); }, -114049},
    {"read queue", StuckQueue(), [] { return Read(1, "mode"); }, -101071},
    {"read NAK", Reply("\x15"), [] { return Read(1, "mode"); }, -402050},
    {"read CAN", Reply("\x18"), [] { return Read(1, "mode"); }, -405051},
    {"read silent", Reply(""), [] { return Read(1, "mode"); }, -403052},
    {"read other", Reply("#"), [] { return Read(1, "mode"); }, -404053},
    {"read stops mid-answer", Reply(kAck + "#1M1R"), [] { return Read(1, "mode"); }, -404054},
    {"read wrong letter", Reply(kAck + "#1H1R5.0\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read wrong address", Reply(kAck + "#2L1R5.0\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read no number", Reply(kAck + "#1L1R\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read W for R", Reply(kAck + "#1L1W5.0\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read 2 for 1", Reply(kAck + "#1L2R5.0\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read no frame start", Reply(kAck + "*1L1R5.0\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read exponent", Reply(kAck + "#1L1R5e1\r"), [] { return Read(1, "minwert"); }, -404055},
    {"read too long", Reply(kAck + "#1L1R" + std::string(14, '1') + "\r"),
     [] { return Read(1, "minwert"); }, -404055},
    {"read address 0", Reply(kAck + "#0L1R5\r"), [] { return Read(0, "minwert"); }, 0},

    // status read
    {"status address 9", NoSetup(), [] { return Status(9, 1); }, -400056},
    {"status address -1", NoSetup(), [] { return Status(-1, 1); }, -400056},
    {"status format", FormatFails(), [] { return Status(1, 1); }, -202057},
    {"status flush in", Fail(fake_com::kFlushIn), [] { return Status(1, 1); }, -124066},
    {"status flush out", Fail(fake_com::kFlushOut), [] { return Status(1, 1); }, -123067},
    {"status write error", Fail(fake_com::kWrite), [] { return Status(1, 1); }, -101058},
    {"status short write", ShortWrite(1), [] { return Status(1, 1); }, -114059},
    {"status queue", StuckQueue(), [] { return Status(1, 1); }, -101072},
    {"status NAK", Reply("\x15"), [] { return Status(1, 1); }, -402060},
    {"status CAN", Reply("\x18"), [] { return Status(1, 1); }, -405061},
    {"status silent", Reply(""), [] { return Status(1, 1); }, -403062},
    {"status other", Reply(std::string(1, '\0')), [] { return Status(1, 1); }, -404063},
    {"status stops mid-answer", Reply(kAck + "#1S1R$A"), [] { return Status(1, 1); }, -404064},
    {"status selector mismatch", Reply(kAck + "#1S1R$A5\r"), [] { return Status(1, 2); }, -404065},
    {"status without $", Reply(kAck + "#1S1RA5\r"), [] { return Status(1, 1); }, -404065},
    {"status one hex digit", Reply(kAck + "#1S1R$5\r"), [] { return Status(1, 1); }, -404065},
    {"status wrong address", Reply(kAck + "#2S1R$A5\r"), [] { return Status(1, 1); }, -404065},
    {"status not S", Reply(kAck + "#1T1R$A5\r"), [] { return Status(1, 1); }, -404065},
    {"status no frame start", Reply(kAck + "*1S1R$A5\r"), [] { return Status(1, 1); }, -404065},
    {"status X for R", Reply(kAck + "#1S1X$A5\r"), [] { return Status(1, 1); }, -404065},
    {"status no CR", Reply(kAck + "#1S1R$A5 \r"), [] { return Status(1, 1); }, -404065},
    {"status address 0", Reply(kAck + "#0S1R$00\r"), [] { return Status(0, 1); }, 0},
    {"status lower-case hex", Reply(kAck + "#1S2R$a5\r"), [] { return Status(1, 2); }, 0},
};

// Runs the whole table over one open port. Only the script is renewed between rows; what the
// driver itself remembers about the port carries over from row to row.
TEST_F(Driver, EveryFailureSite) {
    for (const Case &c : kCases) {
        // Assigning a fresh Script clears the failures, counts, reply and log of the row before,
        // so each row states just what differs from a healthy, silent line.
        fake_com::Current() = Script();
        c.setup(fake_com::Current());
        // EXPECT and not ASSERT, so that one wrong row does not hide those after it; c.what names
        // the row in the message.
        EXPECT_EQ(c.call(), c.expected) << c.what;
        // Done after each row and not only in TearDown, because resetting the script does not
        // reach the armed failure and the next row's command would meet it.
        fmt_failure::Disarm();
    }
}

// Picks from the same table the rows refused for their address (400), name (401) or value (500)
// and checks that the backend saw nothing at all, not even a flush.
TEST_F(Driver, RefusedInputLeavesTheLineUntouched) {
    for (const Case &c : kCases) {
        // Integer division drops the place: -401016 / 1000 is -401, and 0 stays 0, so rows that
        // succeed are skipped below.
        int cls = c.expected / 1000;
        if (cls != -400 && cls != -401 && cls != -500)
            continue;
        // The row's setup is left out on purpose: every row of these three classes has NoSetup. A
        // new row that needs a setup would have to get one here.
        fake_com::Current() = Script();
        c.call();
        EXPECT_TRUE(fake_com::Current().log.empty()) << c.what;
    }
}

// The table already fixes the code for this failure. Here the log shows that the command stops at
// once: neither the output flush nor the write follows.
TEST_F(Driver, FailedInputFlushSkipsTheOutputFlush) {
    script->fail[fake_com::kFlushIn] = -8;
    Id(1);
    EXPECT_EQ(script->log, std::vector<std::string>({"flushIn"}));
}

// Compares the bytes sent, CR included, for commands that succeed. A frame is '#', the address
// digit, the letter and number of the item, then R, or W with the value. Limits go out with one
// decimal and the mode as a whole number. 12.25 is exact in binary and so a true tie; it has to
// become 12.3, where rounding half to even would give 12.2.
TEST_F(Driver, CommandFramesOnTheLine) {
    struct {
        std::function<int()> call;
        // Has to be an answer the driver accepts, since the loop expects 0. Status frames
        // therefore echo S1 or S2 as asked, and the start at address 9 has no reply at all.
        const char *reply;
        const char *frame;
    } cases[] = {
        {[] { return Id(3); }, "\x06#3X\r", "#3IDR\r"},
        {[] { return Start(9); }, "", "#9DF1\r"},
        {[] { return Write(2, "minwert", 12.34); }, "\x06", "#2L1W12.3\r"},
        {[] { return Write(2, "minwert", 12.25); }, "\x06", "#2L1W12.3\r"},
        {[] { return Write(1, "minwert", 0.0); }, "\x06", "#1L1W0.0\r"},
        {[] { return Write(1, "maxwert", 999.9); }, "\x06", "#1H1W999.9\r"},
        {[] { return Write(1, "maxwert", 250); }, "\x06", "#1H1W250.0\r"},
        {[] { return Write(4, "mode", -1.0); }, "\x06", "#4M1W-1\r"},
        {[] { return Write(4, "mode", 0.0); }, "\x06", "#4M1W0\r"},
        {[] { return Write(4, "mode", 1.0); }, "\x06", "#4M1W1\r"},
        // in range however small: the value text is zero, never a formatting failure
        {[] { return Write(5, "minwert", 4.5580877085175045e-46); }, "\x06", "#5L1W0.0\r"},
        {[] { return Write(5, "minwert", 1e-300); }, "\x06", "#5L1W0.0\r"},
        {[] { return Write(5, "mode", -1e-300); }, "\x06", "#5M1W0\r"},
        {[] { return Read(0, "maxwert"); }, "\x06#0H1R1\r", "#0H1R\r"},
        {[] { return Status(5, 1); }, "\x06#5S1R$00\r", "#5S1R\r"},
        {[] { return Status(5, 0); }, "\x06#5S2R$00\r", "#5S2R\r"},
        {[] { return Status(5, 3); }, "\x06#5S2R$00\r", "#5S2R\r"},
        {[] { return Status(5, -1); }, "\x06#5S2R$00\r", "#5S2R\r"},
    };
    for (const auto &c : cases) {
        // The reset also empties the written bytes, so the comparison below sees this row's frame
        // alone.
        fake_com::Current() = Script();
        fake_com::Current().reply = Bytes(c.reply);
        EXPECT_EQ(c.call(), 0) << c.frame;
        EXPECT_EQ(fake_com::Current().written, c.frame);
    }
}

// Address 9 is answered by no device. The script has no reply here, so a driver that waited for an
// ACK would report silence, as "write silent" does at address 1.
TEST_F(Driver, CommonAddressReadsNoAcknowledgement) {
    EXPECT_EQ(Write(9, "maxwert", 5), 0);
    EXPECT_EQ(Start(9), 0);
    // The log holds both commands, since it is not cleared between them. This also catches a read
    // whose result the driver would have ignored.
    for (const auto &entry : script->log)
        EXPECT_NE(entry, "read");
}

// Callers may keep an old value in their variable across a failed command, so each read must leave
// it alone until the answer has passed all its checks.
TEST_F(Driver, ResultsAreWrittenOnlyOnSuccess) {
    char text[ZEBOVIK3_ID_BUFFER_SIZE] = "before";
    // The text handed out is what stands between the address and the CR: the ACK, "#1" and the CR
    // are all taken off.
    script->reply = Bytes("\x06#1ZEB-OVIK3-42\r");
    EXPECT_EQ(ZEBOVIK3_IDLesen(kPort, 1, text), 0);
    EXPECT_STREQ(text, "ZEB-OVIK3-42");

    // A marker that no reply below contains, so any write to the variable by the failed read would
    // show.
    double value = -7;
    // A well-formed answer for the other limit, H where L was asked. The number 5.0 in it is
    // readable, yet it must not reach value.
    script->reply = Bytes("\x06#1H1R5.0\r");
    EXPECT_EQ(ZEBOVIK3_ParameterLesen(kPort, 1, "minwert", &value), -404055);
    EXPECT_EQ(value, -7);
    // The write refuses a limit below 0, but the read hands back -12.5 as it came: the range is
    // checked on the way out only.
    script->reply = Bytes("\x06#1L1R-12.5\r");
    EXPECT_EQ(ZEBOVIK3_ParameterLesen(kPort, 1, "minwert", &value), 0);
    EXPECT_EQ(value, -12.5);

    int status = -7;
    script->reply = Bytes("\x15");
    EXPECT_EQ(ZEBOVIK3_StatusLesen(kPort, 1, 1, &status), -402060);
    EXPECT_EQ(status, -7);
    // The two characters after $ are hexadecimal: A5 is 10 * 16 + 5 = 165.
    script->reply = Bytes("\x06#1S1R$A5\r");
    EXPECT_EQ(ZEBOVIK3_StatusLesen(kPort, 1, 1, &status), 0);
    EXPECT_EQ(status, 165);
}

// A read takes the late answers of others off the line and reads on to its
// own: another address's frame, or the same address's answer to another
// command. What it gives up on is what came: no answer of its own.
TEST_F(Driver, AReadSkipsAnswersThatAreNotItsOwn) {
    // From '#' to CR this is 18 characters, against 9 for a status answer such as "#5S2R$08\r". A
    // status read that took only its own length off the line would leave the rest of it in front
    // of its answer.
    const std::string late6 = "\x06#6ZEB-OVIK3-SIM-6\r";
    // Sixty complete answers of address 6, 600 characters in all. The read must come to an end on
    // them, with the same code as for one foreign answer followed by silence.
    const std::string babble = [] {
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += "\x06#6S1R$00\r";
        return text;
    }();
    // Each row queues everything the line will deliver and gives the result of one read. The last
    // row marks the limit of skipping: "#X" names no address, so that frame counts as a damaged
    // answer and fails the read, although the right answer stands behind it.
    const struct {
        const char *what;
        std::string reply;
        // Turns the result into text, so that reads of a string, a double and an int can share one
        // table. It leaves the text empty when the read fails.
        std::function<int(std::string *)> read;
        int result;
        const char *got;
    } cases[] = {
        {"identification behind another address's", late6 + "\x06#5ZEB-OVIK3-5\r",
         [](std::string *got) {
             // Can stay uninitialised because it is looked at only after a result of 0; a failed
             // read does not fill it.
             char text[ZEBOVIK3_ID_BUFFER_SIZE];
             const int r = ZEBOVIK3_IDLesen(kPort, 5, text);
             *got = r == 0 ? text : "";
             return r;
         },
         0, "ZEB-OVIK3-5"},
        {"identification behind its own status answer", "\x06#5S1R$00\r\x06#5ZEB-X\r",
         [](std::string *got) {
             // Both frames start with "#5", so the address cannot tell them apart. The driver has
             // to know S1R$00 as a status answer and not hand it out as an identification.
             char text[ZEBOVIK3_ID_BUFFER_SIZE];
             const int r = ZEBOVIK3_IDLesen(kPort, 5, text);
             *got = r == 0 ? text : "";
             return r;
         },
         0, "ZEB-X"},
        {"identification behind its own mode's answer", "\x06#5M1R-1\r\x06#5ZEB-Y\r",
         [](std::string *got) {
             // The same for a parameter answer: M1R-1 also has no blank in it and comes from the
             // right address.
             char text[ZEBOVIK3_ID_BUFFER_SIZE];
             const int r = ZEBOVIK3_IDLesen(kPort, 5, text);
             *got = r == 0 ? text : "";
             return r;
         },
         0, "ZEB-Y"},
        {"limit behind the other limit's answer", "\x06#5H1R700.0\r\x06#5L1R300.0\r",
         [](std::string *got) {
             // std::to_string prints a double with six decimals, which is why the row expects
             // "300.000000".
             double value = 0;
             const int r = ZEBOVIK3_ParameterLesen(kPort, 5, "minwert", &value);
             *got = r == 0 ? std::to_string(value) : "";
             return r;
         },
         0, "300.000000"},
        {"status behind an identification longer than a status answer", late6 + "\x06#5S2R$08\r",
         [](std::string *got) {
             int status = 0;
             const int r = ZEBOVIK3_StatusLesen(kPort, 5, 2, &status);
             *got = r == 0 ? std::to_string(status) : "";
             return r;
         },
         0, "8"},
        {"another's answer, then silence", "\x06#6S1R$00\r",
         [](std::string *) { return Status(5, 1); }, -404065, ""},
        {"another's answer, then a refusal", "\x06#6S1R$00\r\x15",
         [](std::string *) { return Status(5, 1); }, -402060, ""},
        {"others' answers without end", babble, [](std::string *) { return Status(5, 1); }, -404065,
         ""},
        {"an answer garbled in its address is no one else's", "\x06#XS1R$00\r\x06#5S1R$00\r",
         [](std::string *) { return Status(5, 1); }, -404065, ""},
    };
    for (const auto &c : cases) {
        // Only the reply is replaced between rows; the rest of the script and the log carry on.
        script->reply = Bytes(c.reply);
        std::string got;
        EXPECT_EQ(c.read(&got), c.result) << c.what;
        // Checked for failing rows too, where the text has to be empty.
        EXPECT_EQ(got, c.got) << c.what;
    }
}

// Whether the command read the line (waited for late answers) before it
// wrote its frame.
bool WaitedBeforeItsFrame(const Script &script) {
    // The search for "read" stops at the first "write": a log of read, write, read gives true, and
    // write, read gives false, because reading the answer afterwards is normal. The log must be
    // cleared just before the command in question, or the write of an earlier one is found.
    const auto write = std::find(script.log.begin(), script.log.end(), "write");
    return std::find(script.log.begin(), write, "read") != write;
}

// A late answer that a read took whole settles its device: where a read to
// 5 timed out and 6's read took 5's answer, nothing is late any more and the
// next write goes out at once. A write's late answer is a bare ACK that no
// read can take: after a write to 5 timed out, the next write waits.
TEST_F(Driver, ALateAnswerTakenWholeEndsTheWait) {
    // Both rounds differ only in the command that timed out at address 5; everything after it is
    // the same. The expected wait is therefore the loop variable itself.
    for (bool writeTimedOut : {false, true}) {
        // The reply is empty at this point, so either command ends in silence. That is what leaves
        // address 5 owing an answer.
        EXPECT_EQ(writeTimedOut ? Write(5, "maxwert", 5) : Status(5, 1),
                  writeTimedOut ? -403042 : -403062);
        // The first frame is what 5 still owed from the status read, the second is 6's own. The
        // read for 6 passes over the first to reach the second.
        script->reply = Bytes("\x06#5S1R$00\r\x06#6S1R$42\r");
        EXPECT_EQ(Status(6, 1), 0);
        // Drops the entries of the two commands before, so that only the write to 7 is judged.
        script->log.clear();
        script->reply = Bytes("\x06");
        EXPECT_EQ(Write(7, "maxwert", 5), 0);
        EXPECT_EQ(WaitedBeforeItsFrame(*script), writeTimedOut) << writeTimedOut;
        // The second round starts with a time-out too, and a leftover ACK would answer its write.
        script->reply.clear();
    }
}

// After a time-out at the absent 3 (a failed connect), the reads of 1 (the
// next connect) go out at once, each of them: 1 owes no late answer.
TEST_F(Driver, ReadsOfAnotherAddressWaitForNoSilentOne) {
    EXPECT_EQ(Status(3, 1), -403062);
    // Repeated because the silence of 3 is not settled by these reads. A driver that skipped the
    // wait just once would pass on the first read and fail on a later one.
    for (int read = 1; read <= 3; ++read) {
        script->log.clear();
        script->reply = Bytes("\x06#1S1R$00\r");
        EXPECT_EQ(Status(1, 1), 0) << read;
        EXPECT_FALSE(WaitedBeforeItsFrame(*script)) << read;
    }
}

TEST_F(Driver, LeftoversAreFlushedBeforeTheNextCommand) {
    // These characters are on the line before the command starts, unlike the reply. If they were
    // not flushed, the '#' would be taken where the ACK is due.
    script->input = std::deque<int>{'#', '1', 'X', '\r'}; // tail of an earlier answer
    script->reply = Bytes("\x06#1ZEB\r");
    EXPECT_EQ(Id(1), 0);
}

TEST_F(Driver, AStuckOutputQueueIsWaitedOnWithoutSpinning) {
    // Longer than the fixture's 0.05 s, so that there is time for a countable number of looks at
    // the queue.
    ASSERT_EQ(ZEBOVIK3_Timeout(kPort, 0.3), 0);
    script->outQueue = 3;
    EXPECT_EQ(Id(1), -101068);
    // Each look at the queue leaves one "outQueue" entry, so the count shows how fast the driver
    // polls; a loop without pauses would leave far more.
    const auto polls = std::count(script->log.begin(), script->log.end(), "outQueue");
    // Each pause lasts as long as the three queued characters take on the
    // wire (3 ms): about a hundred looks in the 0.3 s and the frame's time.
    EXPECT_LE(polls, 120);
    // The lower limit shows that the driver looks again after a pause and does not give up at the
    // first full queue.
    EXPECT_GE(polls, 2);
}

TEST_F(Driver, ReadsUseThePortTimeout) {
    ASSERT_EQ(ZEBOVIK3_Timeout(kPort, 1.0), 0);
    // The result does not matter: nothing answers, but the attempt to read the ACK is enough to
    // record the time-out used.
    Id(1);
    // An ASSERT, because the next line takes element 0, which must exist.
    ASSERT_FALSE(script->readTimeouts.empty());
    EXPECT_EQ(script->readTimeouts[0], 1.0);
}

// Uses no fixture, since it has to see the port closed first. The steps build on one another:
// ports 1 and 8 opened here are the ones closed further down.
TEST(DriverLink, OpenCloseAndTimeout) {
    Script &script = fake_com::Install();
    // With 1 and 8 accepted below, these values fix the valid range at 1 to 8. They are refused
    // before the backend is called, as the empty log shows.
    for (int port : {0, 9, -1})
        EXPECT_EQ(ZEBOVIK3_Open(port), -100001);
    EXPECT_TRUE(script.log.empty());

    EXPECT_EQ(ZEBOVIK3_Open(1), 0);
    EXPECT_EQ(ZEBOVIK3_Open(8), 0);
    EXPECT_EQ(script.log, std::vector<std::string>({"open com1", "open com8"}));
    ASSERT_EQ(script.opens.size(), 2u);
    for (const ComLineSettings &line : script.opens) {
        EXPECT_EQ(line.baudRate, 9600);
        EXPECT_EQ(line.parity, 1); // odd
        EXPECT_EQ(line.dataBits, 7);
        EXPECT_EQ(line.stopBits, 1);
        EXPECT_EQ(line.inputQueueSize, 512);
        EXPECT_EQ(line.outputQueueSize, 512);
    }
    // Gives the same code as an open that the backend refuses, so a caller cannot tell the two
    // apart by the number.
    EXPECT_EQ(ZEBOVIK3_Open(1), -100002); // already open

    EXPECT_EQ(ZEBOVIK3_Timeout(1, 1.0), 0);
    // NaN is refused even on an open port, with the code that a closed port gives as well.
    EXPECT_EQ(ZEBOVIK3_Timeout(1, NAN), -111004);
    EXPECT_EQ(ZEBOVIK3_Timeout(2, 1.0), -111004); // not open

    // The backend's -42 must not get through to the caller, who sees the driver's own close code.
    script.fail[fake_com::kClose] = -42;
    EXPECT_EQ(ZEBOVIK3_Close(8), -103003);
    // Without this reset the close of port 1 below would fail as well.
    script.fail[fake_com::kClose] = 0;
    EXPECT_EQ(ZEBOVIK3_Close(1), 0);
    EXPECT_EQ(ZEBOVIK3_Close(1), -103003); // closed twice

    script.fail[fake_com::kOpen] = kComErrOpenFailed;
    EXPECT_EQ(ZEBOVIK3_Open(3), -100002);
    // Shows that a failed open leaves the port closed: setting a time-out on it fails just as on
    // port 2, which was never opened.
    EXPECT_EQ(ZEBOVIK3_Timeout(3, 1.0), -111004);
    fake_com::Uninstall();
}

// A frame no line can take is refused by the port table: no backend sees it.
TEST(DriverLink, AnImpossibleFrameReachesNoBackend) {
    Script &script = fake_com::Install();
    // Each row spoils one value of the driver's own setting 9600, 1, 7, 1: the baud rate, the
    // parity, the data bits on either side, and the stop bits.
    const struct {
        long baud;
        int parity, dataBits, stopBits;
    } frames[] = {{0, 1, 7, 1}, {9600, 5, 7, 1}, {9600, 1, 4, 1}, {9600, 1, 9, 1}, {9600, 1, 7, 3}};
    // Calls OpenComConfig directly, because ZEBOVIK3_Open takes only the port number and offers no
    // way to ask for another frame.
    for (const auto &f : frames)
        EXPECT_EQ(OpenComConfig(1, "com1", f.baud, f.parity, f.dataBits, f.stopBits, 512, 512),
                  kComErrBadArgument);
    EXPECT_TRUE(script.log.empty());
    fake_com::Uninstall();
}

// The arguments are valid, so the first step that needs the port is the input flush, and its codes
// come back: -124066 for the identification and -112037 for the parameter write, as for a flush
// that fails on an open port.
TEST(DriverLink, ClosedPortFailsEveryCommand) {
    fake_com::Install();
    EXPECT_EQ(Id(1), -124066);
    EXPECT_EQ(Write(1, "mode", 0), -112037);
    fake_com::Uninstall();
}

} // namespace
