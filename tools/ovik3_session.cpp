// ovik3-session: runs the real program with a scripted operator and saves
// pictures of the panel, for the demo and the README.
//
//   ovik3-session OUTDIR STEP...
//   steps: shot:NAME  click:CONTROL  enter:CONTROL:VALUE  pick:CONTROL:VALUE
//          (enter:PRUEFLING:SN-1 types the text and Enter, as a scanner does)
//          pick:CONTROL:LABEL (a ring's item by its label: pick:PRUEFPLAN:A)
//          wait:SECONDS  mark (prints "mark", for a watching benchmark)  close
#include "platform/ui/userint_testing.h"
#include "tools/panel_operator.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int ovik3Steuerung_main(int argc, char *argv[]);

namespace {

std::string g_outDir;
std::vector<std::string> g_steps;
int g_failures = 0;

void Fail(const std::string &step) {
    std::fprintf(stderr, "ovik3-session: cannot do '%s'\n", step.c_str());
    ++g_failures;
}

void RunSteps() {
    for (const std::string &step : g_steps) {
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        const size_t second = rest.find(':');
        const int control = panel_operator::ControlNamed(rest.substr(0, second));
        const double value =
            second == std::string::npos ? 0.0 : std::atof(rest.c_str() + second + 1);
        if (verb == "shot" && !rest.empty()) {
            QTest::qWait(100); // let the last change paint
            const std::string path = g_outDir + "/" + rest + ".png";
            if (panel_operator::Picture().save(QString::fromStdString(path)))
                std::printf("%s\n", path.c_str());
            else
                Fail(step);
        } else if (verb == "click" && control) {
            panel_operator::Click(control);
        } else if (verb == "enter" && control && second != std::string::npos &&
                   panel_operator::TakesText(control)) {
            panel_operator::EnterText(control, rest.substr(second + 1));
        } else if (verb == "enter" && control && second != std::string::npos) {
            panel_operator::Enter(control, value);
        } else if (verb == "pick" && control && second != std::string::npos) {
            // A ring's item by its number, or by its label (pick:PRUEFPLAN:A).
            const std::string item = rest.substr(second + 1);
            char *end = nullptr;
            std::strtod(item.c_str(), &end);
            if (!item.empty() && *end == '\0')
                panel_operator::Pick(control, value);
            else if (!panel_operator::PickItem(control, item))
                Fail(step);
        } else if (verb == "wait" && !rest.empty()) {
            // A plain event loop, idle as the program's own: no polling of ours to count.
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(std::atof(rest.c_str()) * 1000), &loop,
                               &QEventLoop::quit);
            loop.exec();
        } else if (verb == "mark") {
            std::printf("mark\n");
        } else if (verb == "close") {
            break;
        } else {
            Fail(step);
        }
        std::fflush(stdout);
    }
    panel_operator::ClosePanel();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ovik3-session OUTDIR STEP...\n");
        return 2;
    }
    g_outDir = argv[1];
    g_steps.assign(argv + 2, argv + argc);
    SetRunHook(RunSteps);
    char *programArgs[] = {argv[0], nullptr};
    int result = ovik3Steuerung_main(1, programArgs);
    if (result != 0) {
        std::fprintf(stderr, "ovik3-session: the program ended with %d\n", result);
        return 1;
    }
    return g_failures == 0 ? 0 : 1;
}
