// Runs ovik3-sim as a child process for a test: its pseudo-terminal, its
// control input and output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class SimProcess {
  public:
    // Starts the simulator with these arguments; Path() is empty if it did not start.
    explicit SimProcess(const std::vector<std::string> &args);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    const std::string &Path() const { return path_; }
    // Points the port's environment variable (OVIK3_COMn) at the simulator.
    void ServePort(int port) const;
    // Sends one control command and returns the simulator's answer line.
    std::string Command(const std::string &line);
    // Sends SIGTERM (or closes standard input) and returns the exit status.
    int Stop(bool closeInput = false);
    pid_t Pid() const { return pid_; }

  private:
    std::string ReadLine(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;  // the simulator's standard input
    int out_ = -1; // its standard output
    std::string buffered_;
    std::string path_;
};

// Runs the simulator with arguments to its end: exit status and standard error.
int RunSimToEnd(const std::vector<std::string> &args, std::string *errorOutput,
                std::string *output);

// Runs a program with arguments to its end, with standard input closed.
int RunToEnd(const std::string &program, const std::vector<std::string> &args,
             std::string *errorOutput, std::string *output);
