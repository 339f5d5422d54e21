// panel-boxes: where each of the operator's controls stands on the main panel,
// from the panel definition itself, one line each:
//
//   NAME LEFT TOP WIDTH HEIGHT
//
// of panel 1 of the panel file, or of the panel its argument names (2: the
// panel with the unit's field).
// in pixels at 96 DPI, the panel's own on Windows at that DPI. The Windows
// tests click where these say, so that a control moved in the definition
// cannot make them click something else.
#include "platform/ui/panel_def.h"
#include "tools/panel_operator.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 1;
    const PanelDef *panel = nullptr;
    for (int i = 0; i < kBuiltInPanelCount; ++i)
        if (kBuiltInPanels[i]->resourceId == wanted)
            panel = kBuiltInPanels[i];
    if (!panel) {
        std::fprintf(stderr, "panel-boxes: no panel %d\n", wanted);
        return 2;
    }
    for (const panel_operator::NamedControl &named : panel_operator::NamedControls())
        for (int i = 0; i < panel->controlCount; ++i) {
            const CtrlDef &def = panel->controls[i];
            if (def.id == named.control)
                std::printf("%s %d %d %d %d\n", named.name, def.left, def.top, def.width,
                            def.height);
        }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
