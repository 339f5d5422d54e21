/*
 * Answers the port layer's serial calls from one shared script: the backend table routes each call
 * to a function that logs it and then returns a scripted result. A write puts the scripted reply
 * in the input queue, and reads take it out one value at a time. Install resets the script, so a
 * test fills it in afterwards; Uninstall leaves it readable.
 */
#include "tests/support/fake_com.h"

#include "platform/serial/com_backend.h"
#include "platform/serial/rs232.h"

namespace fake_com {
namespace {

Script g_script;

int Failure(Op op) {
    return g_script.fail[op];
}

int Open(const ComOpenRequest *request, ComOpenFailure *) {
    g_script.log.push_back(std::string("open ") + request->name);
    g_script.opens.push_back(request->line);
    // The other operations ignore the handle, so 7 only has to pass as a successful open.
    return Failure(kOpen) ? Failure(kOpen) : 7;
}

int Close(int) {
    g_script.log.push_back("close");
    return Failure(kClose);
}

int FlushIn(int) {
    g_script.log.push_back("flushIn");
    if (Failure(kFlushIn))
        return Failure(kFlushIn);
    g_script.input.clear();
    return 0;
}

int FlushOut(int) {
    g_script.log.push_back("flushOut");
    return Failure(kFlushOut);
}

int Write(int, const char *bytes, int count, double) {
    g_script.log.push_back("write");
    if (Failure(kWrite))
        return Failure(kWrite);
    g_script.written.append(bytes, static_cast<size_t>(count));
    // The reply arrives even after a short count: with writeCount 3, a 5-byte frame is recorded
    // whole and 3 is returned.
    g_script.input.insert(g_script.input.end(), g_script.reply.begin(), g_script.reply.end());
    return g_script.writeCount >= 0 ? g_script.writeCount : count;
}

int OutQueue(int) {
    g_script.log.push_back("outQueue");
    return Failure(kOutQueue) ? Failure(kOutQueue) : g_script.outQueue;
}

int Read(int, double timeout) {
    g_script.log.push_back("read");
    g_script.readTimeouts.push_back(timeout);
    if (Failure(kRead))
        return Failure(kRead);
    if (g_script.input.empty())
        return kComErrTimeout;
    int next = g_script.input.front();
    g_script.input.pop_front();
    return next;
}

const ComBackend kFakeBackend = {Open,     Close, FlushIn, FlushOut, Write,
                                 OutQueue, Read,  nullptr, nullptr};

} // namespace

Script &Install() {
    g_script = Script();
    ComSetBackend(&kFakeBackend);
    return g_script;
}

void Uninstall() {
    ComSetBackend(nullptr);
}

Script &Current() {
    return g_script;
}

std::vector<int> Bytes(const std::string &text) {
    std::vector<int> out;
    // Unsigned keeps high bytes positive: 0xE4 becomes 228, not -28.
    for (unsigned char c : text)
        out.push_back(c);
    return out;
}

} // namespace fake_com
