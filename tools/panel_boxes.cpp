// panel-boxes: where each of the operator's controls stands on the main panel,
// from the panel definition itself, one line each:
//
//   NAME LEFT TOP WIDTH HEIGHT
//
// in pixels at 96 DPI, the panel's own on Windows at that DPI. The Windows
// tests click where these say, so that a control moved in the definition
// cannot make them click something else.
#include "platform/ui/panel_def.h"
#include "tools/panel_operator.h"

#include <cstdio>

int main() {
    const PanelDef *panel = kBuiltInPanels[0];
    for (const panel_operator::NamedControl &named : panel_operator::NamedControls())
        for (int i = 0; i < panel->controlCount; ++i) {
            const CtrlDef &def = panel->controls[i];
            if (def.id == named.control)
                std::printf("%s %d %d %d %d\n", named.name, def.left, def.top, def.width,
                            def.height);
        }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
