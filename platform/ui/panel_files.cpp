// The panel files built into the program, found by name.
#include "platform/ui/toolkit.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"

#include <cstring>

namespace {
// While this is set, LoadPanel's loop never starts and every panel counts as not found.
bool g_hidePanelFiles = false;
}

int LoadPanel(int, const char *panelFileName, int panelResourceId) {
    if (!ui::toolkit::Started())
        return UIE_NOT_INITIALIZED;
    // A null name ends the loop before strcmp could read it. Name and resource id must both match,
    // and the first match wins.
    for (int i = 0; i < kBuiltInPanelCount && !g_hidePanelFiles && panelFileName; ++i)
        if (std::strcmp(kBuiltInPanels[i]->fileName, panelFileName) == 0 &&
            kBuiltInPanels[i]->resourceId == panelResourceId) {
            // No panel from AddPanel is reported as UIE_LOOP_RUNNING.
            ui::Panel *panel = ui::AddPanel(kBuiltInPanels[i]);
            return panel ? panel->handle : UIE_LOOP_RUNNING;
        }
    return UIE_PANEL_FILE_NOT_FOUND;
}

void HideBuiltInPanelFiles(bool hide) {
    g_hidePanelFiles = hide;
}
