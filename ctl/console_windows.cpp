// A Windows console shows text in its own code page, not UTF-8: what goes to
// a console is written to it as UTF-16 instead. Pipes and files keep UTF-8.
#include "ctl/console_windows.h"
#include "platform/text/native_strings.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <thread>
#include <vector>

namespace ctl {
namespace {

struct Relay {
    FILE *stream;
    HANDLE console;
    int pipeIn = -1; // what the program writes arrives here
    std::thread thread;
};

std::vector<Relay *> g_relays;

// The length of the text that ends on a whole UTF-8 character.
size_t WholeCharacters(const std::string &text) {
    size_t end = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back)
            end = text.size() - back; // that character is not complete yet
        break;
    }
    return end;
}

void Forward(Relay *relay) {
    std::string pending;
    char buffer[1024];
    for (;;) {
        const int n = _read(relay->pipeIn, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        const size_t whole = WholeCharacters(pending);
        const std::wstring text = WideFromUtf8Text(pending.substr(0, whole));
        DWORD written = 0;
        WriteConsoleW(relay->console, text.data(), static_cast<DWORD>(text.size()), &written,
                      nullptr);
        pending.erase(0, whole);
    }
    _close(relay->pipeIn);
}

void Finish() {
    for (Relay *relay : g_relays) {
        std::fflush(relay->stream);
        _close(_fileno(relay->stream)); // the relay reads to the end, then stops
        relay->thread.join();
    }
}

void Relayed(FILE *stream, DWORD which) {
    HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return; // a pipe or a file: UTF-8 as it is
    // A handle of our own: the stream's descriptor, and the handle it held,
    // are closed when the pipe takes its place.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;
    int ends[2];
    if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
        CloseHandle(own);
        return;
    }
    std::fflush(stream);
    if (_dup2(ends[1], _fileno(stream)) != 0) {
        _close(ends[0]);
        _close(ends[1]);
        CloseHandle(own);
        return;
    }
    _close(ends[1]);
    auto *relay = new Relay{stream, own, ends[0], {}};
    relay->thread = std::thread(Forward, relay);
    g_relays.push_back(relay);
}

} // namespace

bool ConsoleIsOwn() {
    DWORD processes[2];
    DWORD mode = 0;
    // A console window with no other program on it; a terminal's console
    // (Wine's under a Unix shell) has no window of its own.
    return GetConsoleWindow() != nullptr && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey(const char *prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
}

void WriteConsolesAsUtf16() {
    Relayed(stdout, STD_OUTPUT_HANDLE);
    Relayed(stderr, STD_ERROR_HANDLE);
    if (!g_relays.empty())
        std::atexit(Finish);
}

} // namespace ctl
