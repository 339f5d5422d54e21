// The whole program against the simulator at wire speed: time from start to
// the panel shown, CPU time while idle and while connected with the status
// polled every second, and resident memory after a scan and the polling.
//
//   bench_program [IDLE_SECONDS [CONNECTED_SECONDS]]   (default 60 and 60)
#include "tests/support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time (user and system) of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses, which may itself hold spaces or a
    // ')', so the split starts behind the last ')'. Skipping two characters passes ") ", and the
    // first word read is then field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system time in clock ticks. At 100 ticks a second, 150 and
    // 50 ticks make 2.0 s.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atol(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Gives -1 when there is no VmRSS line, as for a process that has already ended.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Waits for the next "mark" line of the session.
bool NextMark(int fd, int timeoutMs) {
    std::string line;
    for (;;) {
        // The time-out starts again with every byte, so it limits the silence between bytes and
        // not the whole wait.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        // Read byte by byte, so that nothing behind the mark's line end is taken from the pipe:
        // line is local, and whatever was read too far would be lost to the next call.
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "mark")
            return true;
        line.clear();
    }
}

} // namespace

int main(int argc, char **argv) {
    const double idle = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double connected = argc > 2 ? std::atof(argv[2]) : 60.0;
    SimProcess sim({"--device", "2", "--device", "5", "--device", "7:FOREIGN"});
    sim.ServePort(1);
    // Only port 1 leads to the simulator; the others get a path that does not exist.
    for (int port = 2; port <= 8; ++port)
        setenv(("OVIK3_COM" + std::to_string(port)).c_str(), "/nonexistent/ovik3", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int out[2];
    if (sim.Path().empty() || pipe(out) != 0)
        return 1;
    const std::string idleStep = "wait:" + std::to_string(idle);
    const std::string connectedStep = "wait:" + std::to_string(connected);
    const double started = Seconds();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        // The steps and the parent's NextMark calls must stay in step: the four marks stand for
        // the panel shown, the idle time over, connected, and the polling over. The last wait
        // keeps the process alive while the parent still reads its CPU time and memory from /proc.
        execl(OVIK3_SESSION_PATH, "ovik3-session", "/tmp", "mark", idleStep.c_str(), "mark",
              "click:SCANN", "pick:ADRESSE:5", "click:VERBINDEN", "mark", connectedStep.c_str(),
              "mark", "wait:1", static_cast<char *>(nullptr));
        // Reached only when the exec failed. The pipe then closes, and the parent's first NextMark
        // returns false.
        _exit(127);
    }
    // As long as the parent held the writing end too, the pipe would not report its end when the
    // child exits.
    close(out[1]);
    const int slack = 30000;
    if (!NextMark(out[0], slack)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const double startup = Seconds() - started;
    const double idleCpu0 = CpuSeconds(pid), idle0 = Seconds();
    // The limit is the step's own length plus the slack: 60 s idle gives 90000 ms.
    NextMark(out[0], static_cast<int>(idle * 1000) + slack);
    const double idleCpu = CpuSeconds(pid) - idleCpu0, idleWall = Seconds() - idle0;
    NextMark(out[0], slack);
    // Both readings are differences from this point, so the CPU time of start-up and scan stays
    // out. 0.3 s of CPU over 60 s would print as 0.5 %.
    const double connectedCpu0 = CpuSeconds(pid), connected0 = Seconds();
    NextMark(out[0], static_cast<int>(connected * 1000) + slack);
    const double connectedCpu = CpuSeconds(pid) - connectedCpu0,
                 connectedWall = Seconds() - connected0;
    const long rss = ResidentKiB(pid);
    int status = 0;
    waitpid(pid, &status, 0);

    std::printf("%-44s %14s %14s\n", "program", "measured", "goal");
    std::printf("%-44s %12.0f ms %14s\n", "start-up to the panel shown", startup * 1000, "-");
    std::printf("%-44s %12.3f %% %14s\n", "CPU while idle (share of one core)",
                100 * idleCpu / idleWall, "-");
    std::printf("%-44s %12.3f %% %12s %%\n", "CPU while connected, polling every second",
                100 * connectedCpu / connectedWall, "< 0.5");
    std::printf("%-44s %11ld KiB %14s\n", "resident memory after a scan and the polling", rss, "-");
    std::printf("(idle %.0f s, connected %.0f s; CPU from /proc at %ld ticks a second)\n", idleWall,
                connectedWall, sysconf(_SC_CLK_TCK));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
