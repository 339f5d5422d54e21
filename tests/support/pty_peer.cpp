/*
 * Plays a serial device: a thread gathers bytes up to CR, hands each frame to the responder and
 * writes its answer back. The responder runs on that thread, so data it shares with the test needs
 * its own guard; the received text has a mutex and the flags are atomic.
 */
#include "tests/support/pty_peer.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer(Responder responder) : responder_(std::move(responder)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ptsname(master_);
    slaveHold_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    tcgetattr(slaveHold_, &tio);
    // Without raw mode the terminal would echo each answer back to the peer as input and turn CR
    // into LF.
    cfmakeraw(&tio);
    tcsetattr(slaveHold_, TCSANOW, &tio);
    thread_ = std::thread(&PtyPeer::Run, this);
}

PtyPeer::~PtyPeer() {
    // Run checks the flag at least every 20 ms while the line is quiet; the descriptors stay open
    // until it has ended.
    stop_ = true;
    thread_.join();
    if (master_ >= 0) {
        close(slaveHold_);
        close(master_);
    }
}

void PtyPeer::ServePort(int port) const {
    setenv(("OVIK3_COM" + std::to_string(port)).c_str(), path_.c_str(), 1);
}

std::string PtyPeer::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void PtyPeer::Run() {
    std::string frame;
    while (!stop_) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[256];
        ssize_t n = read(master_, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            frame += buffer[i];
            // An unfinished frame carries over to the next read: "AB" and then "C\r" give "ABC\r".
            if (buffer[i] != '\r')
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_ += frame;
            }
            std::string answer = responder_(frame);
            if (!answer.empty() && write(master_, answer.data(), answer.size()) < 0)
                return;
            frame.clear();
            if (hangUp_) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(50)); // the answer gets there first
                close(slaveHold_);
                close(master_);
                slaveHold_ = master_ = -1;
                return;
            }
        }
    }
}
