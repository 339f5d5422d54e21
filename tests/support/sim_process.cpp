/*
 * Starts programs with their standard streams on pipes, either beside the test or run to their
 * end. SimProcess takes the child's first output line as its path, then trades one command line
 * for one answer line. Stop reaps the child and forgets its pid, so the destructor may follow an
 * explicit Stop.
 */
#include "tests/support/sim_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t Spawn(const std::string &program, const std::vector<std::string> &args, int *in, int *out,
            int *err) {
    int toChild[2], fromChild[2], errChild[2];
    // Close-on-exec keeps the pipe ends out of the started program, which would otherwise hold its
    // own input open and never see its end. The copies made by dup2 lose the flag and survive.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0 ||
        pipe2(errChild, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (err)
            dup2(errChild[1], 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // ReadAll sees the end of output only once every write end is closed, this process's copies
    // included.
    close(toChild[0]);
    close(fromChild[1]);
    close(errChild[1]);
    *in = toChild[1];
    *out = fromChild[0];
    if (err)
        *err = errChild[0];
    else
        close(errChild[0]);
    return pid;
}

std::string ReadAll(int fd) {
    std::string all;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string> &args) {
    // Writing to a child that has exited then fails with an error, which Command answers with an
    // empty string, instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    pid_ = Spawn(OVIK3_SIM_PATH, args, &in_, &out_, nullptr);
    // A failed execv shows up here as end of output, so the path stays empty.
    if (pid_ > 0)
        path_ = ReadLine(5000);
}

SimProcess::~SimProcess() {
    Stop();
}

void SimProcess::ServePort(int port) const {
    setenv(("OVIK3_COM" + std::to_string(port)).c_str(), path_.c_str(), 1);
}

std::string SimProcess::ReadLine(int timeoutMs) {
    for (;;) {
        // Bytes past the line break wait for the next call: "a\nb" returns "a" and keeps "b". The
        // time limit applies to each wait for data, not to the whole line.
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return "";
        char buffer[256];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return "";
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

std::string SimProcess::Command(const std::string &line) {
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) < 0)
        return "";
    return ReadLine(5000);
}

int SimProcess::Stop(bool closeInput) {
    if (pid_ <= 0)
        return -1;
    if (closeInput)
        close(in_);
    else
        kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!closeInput)
        close(in_);
    close(out_);
    // A child killed by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunSimToEnd(const std::vector<std::string> &args, std::string *errorOutput,
                std::string *output) {
    return RunToEnd(OVIK3_SIM_PATH, args, errorOutput, output);
}

int RunToEnd(const std::string &program, const std::vector<std::string> &args,
             std::string *errorOutput, std::string *output) {
    int in, out, err;
    pid_t pid = Spawn(program, args, &in, &out, &err);
    close(in);
    *output = ReadAll(out);
    *errorOutput = ReadAll(err);
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
