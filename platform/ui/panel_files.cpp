// The panel files built into the program, found by name.
#include "platform/ui/toolkit.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"

#include <cstring>
#include <vector>

namespace {
bool g_hidePanelFiles = false;

// The panel as it loads now: its opt-in controls where they are asked for,
// and its rings' items as the program has them. A panel without either is
// its definition as it is.
const PanelDef *AsLoaded(const PanelDef *def) {
    bool asIs = true;
    for (int i = 0; i < def->controlCount; ++i)
        asIs = asIs && !def->controls[i].present && !def->controls[i].itemsAtLoad;
    if (asIs)
        return def;
    struct Loaded {
        PanelDef def;
        std::vector<CtrlDef> controls;
    };
    Loaded *loaded = ui::KeepForTheProgramsLife<Loaded>(*def, std::vector<CtrlDef>());
    for (int i = 0; i < def->controlCount; ++i) {
        CtrlDef control = def->controls[i];
        if (control.present && !control.present())
            continue;
        if (control.itemsAtLoad)
            control.itemCount = control.itemsAtLoad(&control.items);
        loaded->controls.push_back(control);
    }
    loaded->def.controls = loaded->controls.data();
    loaded->def.controlCount = static_cast<int>(loaded->controls.size());
    return &loaded->def;
}
} // namespace

int LoadPanel(int, const char *panelFileName, int panelResourceId) {
    if (!ui::toolkit::Started())
        return UIE_NOT_INITIALIZED;
    for (int i = 0; i < kBuiltInPanelCount && !g_hidePanelFiles && panelFileName; ++i)
        if (std::strcmp(kBuiltInPanels[i]->fileName, panelFileName) == 0 &&
            kBuiltInPanels[i]->resourceId == panelResourceId) {
            ui::Panel *panel = ui::AddPanel(AsLoaded(kBuiltInPanels[i]));
            return panel ? panel->handle : UIE_LOOP_RUNNING;
        }
    return UIE_PANEL_FILE_NOT_FOUND;
}

void HideBuiltInPanelFiles(bool hide) {
    g_hidePanelFiles = hide;
}
