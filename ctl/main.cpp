// ovik3ctl: the OVIK3 driver from the command line.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "platform/text/json_text.h"
#ifdef _WIN32
#include "ctl/console_windows.h"
#endif

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// What was printed must have reached standard output: a full disk or a reader
// gone is a failure, not a success.
int Ended(int status) {
    if (ctl::StandardOutputFailed() || std::fclose(stdout) != 0)
        return status == 0 ? 1 : status;
    return status;
}

int Main(int argc, char **argv) {
    std::setlocale(LC_NUMERIC, "C"); // values read and written with a point
#ifdef SIGPIPE
    // A reader gone (a pipe into head) is a failed write, said and ended with
    // 1 after the port is closed, not an end by the signal with the line
    // still set up.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    ctl::WriteConsolesAsUtf16();
#endif
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("ovik3ctl %s\n", OVIK3_VERSION);
        return 0;
    }
#ifdef _WIN32
    // Started from Explorer: a console of its own that closes as the program
    // ends. The help stays up until it has been read.
    if (argc == 1 && ctl::ConsoleIsOwn()) {
        std::fputs(ctl::Usage(), stdout);
        // The usage is English, as on every system; what Explorer's user
        // needs to know comes in both languages.
        std::fputs(
            "\novik3ctl is used from a command prompt (cmd) or PowerShell, for example:\n"
            "  ovik3ctl --port 1 scan\n"
            "The panel is ovik3Steuerung.exe (in the Start menu: OVIK3-Steuerung).\n"
            "\novik3ctl ist ein Programm für die Eingabeaufforderung (cmd) oder die\n"
            "PowerShell, zum Beispiel:  ovik3ctl --port 1 scan\n"
            "Die Bedienoberfläche ist ovik3Steuerung.exe (im Startmenü: OVIK3-Steuerung).\n\n",
            stdout);
        ctl::WaitForKey("A key closes this window / Eine Taste schließt das Fenster ... ");
        return 0;
    }
#endif
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(ctl::Usage(), stdout);
        return 0;
    }
    ctl::Invocation invocation;
    std::string error;
    if (!ctl::ParseArguments(argc, argv, &invocation, &error)) {
        // No command at all: the whole usage. One bad argument: one line that
        // names it, and where the usage is.
        if (error == ctl::kNoCommand)
            std::fprintf(stderr, "ovik3ctl: %s\n%s", error.c_str(), ctl::Usage());
        else if (invocation.command == "ports" && !invocation.path.empty())
            // A value ports set refuses, in the user's language: no usage error.
            std::fprintf(stderr, "ovik3ctl: %s\n", ctl::PrintableName(error).c_str());
        else
            std::fprintf(stderr, "ovik3ctl: %s (ovik3ctl --help shows the usage)\n", error.c_str());
        // With --json among the options, the refusal is the result too.
        for (int i = 1; i < argc; ++i)
            if (!std::strcmp(argv[i], "--json")) {
                std::printf("{\"error\": {\"usage\": %s}}\n", JsonName(error).c_str());
                break;
            }
        return 2;
    }
    return ctl::Run(invocation);
}

} // namespace

int main(int argc, char **argv) {
    return Ended(Main(argc, argv));
}
