// From the operator's click on START to the start frame handed to the line,
// with the results journal off and on, alternately in one run: what the
// journal's record (written and synced before the start goes out) costs.
//
//   bench_start [STARTS_EACH [FOLDER]]   (default 30, a folder in /var/tmp)
#include "app/ovik3Steuerung.h"
#include "app/ovik3func.h"
#include "platform/serial/com_backend.h"
#include "platform/system/deadline.h"
#include "platform/ui/qt/userint_testing_qt.h"
#include "tests/support/program_harness.h"
#include "tests/support/sim_process.h"
#include "tools/panel_operator.h"

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<double> g_startWritten{0.0};

// The system's backend, with the time the start frame is handed to the line
// (its first byte goes out then; the write returns once the last has).
int StampedWrite(int handle, const char *bytes, int count, double timeout) {
    if (std::string(bytes, static_cast<size_t>(count)).find("DF1") != std::string::npos)
        g_startWritten = MonotonicSeconds();
    return kComSystemBackend.write(handle, bytes, count, timeout);
}

ComBackend Stamped() {
    ComBackend backend = kComSystemBackend;
    backend.write = StampedWrite;
    return backend;
}

// The moment the button is released over START: the operator's click.
class ReleaseStamp : public QObject {
  public:
    double at = 0.0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease)
            at = MonotonicSeconds();
        return false;
    }
};

// Runs the window's event loop as the program does, asleep until something
// comes (a test's settle loop would sleep in steps of 10 ms, and a callback
// that asks the window something would wait for the step's end), until the
// start has gone out.
void AwaitStart() {
    QEventLoop loop;
    QTimer check, limit;
    QObject::connect(&check, &QTimer::timeout, [&loop] {
        if (g_startWritten > 0.0)
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(5);
    limit.start(5000);
    loop.exec();
}

void Print(const char *what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-30s %9.3f %9.3f %9.3f ms\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 30;
    char scratch[] = "/var/tmp/ovik3-bench-results-XXXXXX";
    const std::string folder = argc > 2 ? argv[2] : mkdtemp(scratch);
    SimProcess sim({"--device", "5", "--test-seconds", "0.05"});
    if (sim.Path().empty() || starts < 1)
        return 1;
    sim.ServePort(1);
    for (int port = 2; port <= 8; ++port)
        setenv(("OVIK3_COM" + std::to_string(port)).c_str(), "/nonexistent/ovik3", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const ComBackend stamped = Stamped();
    ComSetBackend(&stamped);

    std::vector<double> off, on;
    bool ok = true;
    harness::RunProgram([&] {
        namespace op = panel_operator;
        op::Pick(ADRESSE, 5);
        op::Click(VERBINDEN);
        op::Click(START); // the first waits out the line's late window after the open
        harness::Wait(150);
        ReleaseStamp release;
        ControlWidget(panelHandle, START)->installEventFilter(&release);
        for (int i = 0; i < 2 * starts && ok; ++i) {
            const bool journal = i % 2 == 1;
            setenv("OVIK3_RESULTS", journal ? folder.c_str() : "", 1);
            g_startWritten = 0.0;
            release.at = 0.0;
            op::Click(START, false);
            AwaitStart();
            op::Settle();
            ok = g_startWritten > 0.0 && release.at > 0.0;
            (journal ? on : off).push_back((g_startWritten - release.at) * 1000);
            harness::Wait(150); // the device's test ends
        }
        ControlWidget(panelHandle, START)->removeEventFilter(&release);
        op::Click(VERBINDEN);
    });
    if (!ok || off.empty()) {
        std::fprintf(stderr, "bench_start: a start did not go out\n");
        return 1;
    }
    std::printf("%-30s %9s %9s %9s\n", "START to the frame on the line", "min", "median", "max");
    Print("journal off", off);
    Print("journal on (written, synced)", on);
    std::printf("(%d starts each, alternately; the journal in %s)\n", starts, folder.c_str());
    if (argc <= 2)
        std::filesystem::remove_all(folder);
    return 0;
}
