// A scripted device on the far end of a pseudo-terminal: for each frame (bytes
// up to CR) it receives, it writes back what the responder returns.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class PtyPeer {
  public:
    using Responder = std::function<std::string(const std::string &frame)>;

    explicit PtyPeer(Responder responder);
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &Path() const { return path_; }
    // Points the port's environment variable (OVIK3_COMn) at this peer.
    void ServePort(int port) const;
    std::string Received();
    // After its next answer the peer closes the line, as a device that is unplugged.
    void HangUpAfterNextAnswer() { hangUp_ = true; }

  private:
    void Run();

    int master_ = -1;
    int slaveHold_ = -1; // keeps the line up while the driver has it closed
    std::string path_;
    Responder responder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};
