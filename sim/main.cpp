// ovik3-sim: up to eight OVIK3 devices on one line, on a pseudo-terminal or a
// serial device, for the program, its tests and its demo.
#include "driver/protocol.h"
#include "platform/serial/posix/termios_line.h"
#include "platform/system/deadline.h"
#include "platform/text/line_notation.h"
#include "sim/control.h"
#include "sim/device.h"
#include "sim/frame_reader.h"
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

struct Endpoint {
    int fd = -1;      // what the simulator reads and writes
    int holdFd = -1;  // the pseudo-terminal's other end, held so that the line stays up
    std::string path; // what the program opens
};

bool OpenPseudoTerminal(Endpoint *end, std::string *error) {
    end->fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (end->fd < 0 || grantpt(end->fd) != 0 || unlockpt(end->fd) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    end->path = ptsname(end->fd);
    // While this end is held, the program can close and reopen the path without the simulator's
    // end seeing a lasting hang-up that would wake the poll in Run again and again.
    end->holdFd = open(end->path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    if (end->holdFd < 0 || tcgetattr(end->holdFd, &tio) != 0) {
        *error = "cannot open " + end->path;
        return false;
    }
    // A new terminal echoes its input and turns CR into NL: replies would come back as commands
    // and lose their closing CR. Raw mode also passes all eight bits, which the bit7 fault needs.
    // Setting it on this end is enough, since the program opens the same terminal.
    cfmakeraw(&tio);
    tcsetattr(end->holdFd, TCSANOW, &tio);
    return true;
}

bool OpenPort(const std::string &path, Endpoint *end, std::string *error) {
    end->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // isatty turns away a path that opens but is no terminal, such as a regular file.
    if (end->fd < 0 || !isatty(end->fd)) {
        *error = "cannot open serial device " + path;
        return false;
    }
    const ComLineSettings line = {9600, 1, 7, 1, 512, 512};
    if (ComPosixConfigure(end->fd, &line) != 0) {
        *error = "cannot set 9600 baud, 7O1 on " + path;
        return false;
    }
    end->path = path;
    return true;
}

// A link may replace only an earlier link, never a file of someone else's.
bool MakeLink(const std::string &target, const std::string &link, std::string *error) {
    // lstat looks at the link itself, so a dangling one from an earlier run is found too. stat
    // would report nothing there, and symlink would then fail.
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = link + " exists and is not a symbolic link";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// One thread does all the work: Run waits, Receive turns command frames into timed bytes in out_,
// and Send writes those whose time has come. The options and the trace stream belong to main and
// must outlive this object.
class Simulator {
  public:
    Simulator(const sim::Options &options, Endpoint end, FILE *trace)
        : options_(options), end_(std::move(end)), trace_(trace), line_(options.testSeconds),
          start_(MonotonicSeconds()) {
        for (const auto &d : options.devices) {
            sim::Device &device = line_.At(d.first);
            device.present = true;
            device.id = d.second;
        }
        // With several --fault options for one address the last wins. faultCommand stays empty, so
        // the fault hits every command.
        for (const auto &f : options.faults)
            line_.At(f.first).fault = f.second;
    }

    // Returns 0 on a signal, a quit command or, with --until-eof, the end of standard input; 1
    // when ppoll fails.
    int Run(int signals) {
        bool stdinOpen = true;
        std::string control;
        for (;;) {
            // ppoll skips a negative descriptor. Once standard input has ended, -1 keeps its
            // hang-up from waking the loop without pause.
            pollfd fds[3] = {{end_.fd, POLLIN, 0},
                             {signals, POLLIN, 0},
                             {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            timespec wait;
            // With no byte queued, null lets ppoll sleep until input comes. Otherwise it wakes for
            // the front byte: 1.25 s left becomes tv_sec 1 and tv_nsec 250000000.
            timespec *timeout = nullptr;
            if (!out_.empty()) {
                double left = out_.front().first - MonotonicSeconds();
                // A byte already overdue would give a negative wait, which ppoll rejects as
                // invalid.
                if (left < 0)
                    left = 0;
                wait.tv_sec = static_cast<time_t>(left);
                wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
                timeout = &wait;
            }
            // After EINTR the revents still hold the zeros set above, so the checks below fall
            // through to Send.
            if (ppoll(fds, 3, timeout, nullptr) < 0 && errno != EINTR)
                return 1;
            if (fds[1].revents & POLLIN)
                return 0;
            // Line before control input: a frame ready in the same wake-up is handled before a
            // control command can change its device.
            if (fds[0].revents & POLLIN)
                Receive();
            // A closed pipe may report POLLHUP without POLLIN; read then returns 0.
            if (fds[2].revents & (POLLIN | POLLHUP)) {
                char buffer[512];
                ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    stdinOpen = false;
                    if (options_.untilEof)
                        return 0;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    // A command may come split over several reads, so its text is kept until the
                    // newline. Characters past 1024 are dropped, and the shortened line still
                    // runs.
                    if (buffer[i] != '\n') {
                        if (control.size() < 1024)
                            control += buffer[i];
                        continue;
                    }
                    bool quit = false;
                    std::printf("%s\n", sim::RunControl(line_, control, &quit).c_str());
                    // Into a pipe stdout is fully buffered; without the flush a caller waiting for
                    // the answer would hang.
                    std::fflush(stdout);
                    control.clear();
                    if (quit)
                        return 0;
                }
            }
            Send();
        }
    }

  private:
    void Trace(const char *direction, const std::string &bytes) {
        if (trace_)
            std::fprintf(trace_, "%10.6f %s %s\n", MonotonicSeconds() - start_, direction,
                         LineNotation(bytes).c_str());
    }

    // What each device told to test holds as the start arrives, so that a
    // record of the test can be held against it; "testing=1" where it took it.
    void TraceHeldAtStart(const std::string &frame) {
        // The length check must come first: compare throws when its start lies past the end.
        // "#5DF1" with its CR has six characters and passes.
        if (!trace_ || frame.size() < 5 || frame.compare(2, 3, "DF1") != 0)
            return;
        const int address = frame[1] - '0';
        for (int a = ovik3::kDeviceAddresses.min; a <= ovik3::kDeviceAddresses.max; ++a)
            if (line_.At(a).present && (a == address || address == ovik3::kCommonAddress))
                std::fprintf(trace_, "%10.6f held %s\n", MonotonicSeconds() - start_,
                             sim::Describe(line_, a).c_str());
    }

    void Receive() {
        char buffer[512];
        ssize_t n = read(end_.fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        const double now = MonotonicSeconds();
        std::vector<sim::Frame> frames;
        reader_.Feed(buffer, static_cast<size_t>(n), now, &frames);
        for (const sim::Frame &frame : frames) {
            Trace("rx", frame.bytes);
            // On a real wire the frame has only just arrived when its CR has.
            const double arrived =
                options_.pacing
                    ? std::max(now, frame.startedAt + static_cast<double>(frame.bytes.size()) *
                                                          ovik3::kCharacterSeconds)
                    : now;
            // The reply's delay counts from the arrival: with pacing, for "#5DF1" and CR, at least
            // six character times after the "#".
            sim::Reply reply = line_.Handle(frame.bytes, arrived);
            if (!reply.bytes.empty())
                Trace(reply.delay > 0 ? "tx (late)" : "tx", reply.bytes);
            // After Handle, so that "testing=1" can show, and before the check for an empty reply,
            // because a start to the common address gets no answer but is still recorded.
            TraceHeldAtStart(frame.bytes);
            if (reply.bytes.empty())
                continue;
            double at = arrived + reply.delay;
            for (char c : reply.bytes) {
                if (options_.pacing) {
                    // Each byte is stamped with the end of its own transmission. On a free line, a
                    // two-byte reply ready at t leaves one and two character times after t; on a
                    // busy one it queues behind the bytes before it.
                    at = std::max(at, lineFreeAt_) + ovik3::kCharacterSeconds;
                    lineFreeAt_ = at;
                }
                out_.emplace_back(at, c);
            }
        }
    }

    // Writes every byte whose time has come; a full line drops what does not fit.
    void Send() {
        const double now = MonotonicSeconds();
        std::string due;
        // Only the front is looked at, so a late reply holds back the bytes queued after it.
        while (!out_.empty() && out_.front().first <= now) {
            due += out_.front().second;
            out_.pop_front();
        }
        if (!due.empty() && write(end_.fd, due.data(), due.size()) < 0 && errno != EAGAIN)
            out_.clear();
    }

    const sim::Options &options_;
    Endpoint end_;
    FILE *trace_;
    sim::Line line_;
    sim::FrameReader reader_;
    std::deque<std::pair<double, char>> out_;
    // When the last queued byte will have left; stays 0 without pacing.
    double lineFreeAt_ = 0.0;
    double start_;
};

} // namespace

int main(int argc, char **argv) {
    sim::Options options;
    std::string error;
    // Status 2 stands for an unusable command line, 1 for a trace, line or link that could not be
    // set up.
    if (!sim::ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "ovik3-sim: %s\n%s", error.c_str(), sim::kUsage);
        return 2;
    }
    // Reached only once the whole command line has parsed, so a wrong option beside --help is
    // still an error.
    if (options.help) {
        std::fputs(sim::kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ovik3-sim %s\n", OVIK3_VERSION);
        return 0;
    }
    FILE *trace = nullptr;
    if (options.trace == "-") {
        trace = stderr;
    } else if (!options.trace.empty() && !(trace = std::fopen(options.trace.c_str(), "w"))) {
        std::fprintf(stderr, "ovik3-sim: cannot write the trace to %s\n", options.trace.c_str());
        return 1;
    }
    // Line buffering lets a reader follow the trace while the simulator runs. It has to be set
    // before the first output to the stream.
    if (trace)
        setvbuf(trace, nullptr, _IOLBF, 0);

    Endpoint end;
    bool opened = options.port.empty() ? OpenPseudoTerminal(&end, &error)
                                       : OpenPort(options.port, &end, &error);
    // The link needs end.path, so it is made only after the line has opened.
    if (!opened || (!options.link.empty() && !MakeLink(end.path, options.link, &error))) {
        std::fprintf(stderr, "ovik3-sim: %s\n", error.c_str());
        return 1;
    }

    // The signals must be blocked for signalfd to deliver them. Left unblocked, their default
    // action would end the process before the link is removed.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &mask, SFD_CLOEXEC);

    // Printed once the line, the link and the signals are set up, and ahead of any control answer:
    // whoever started the simulator can read the first line and open that path.
    std::printf("%s\n", end.path.c_str());
    std::fflush(stdout);
    int result = Simulator(options, end, trace).Run(signals);

    if (!options.link.empty())
        unlink(options.link.c_str());
    if (trace && trace != stderr)
        std::fclose(trace);
    return result;
}
