// Message popups: what a program needs of the engine even without a panel.
#include "platform/text/cp1252.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/userint.h"
#include "platform/ui/userint_testing.h"

#include <cstdio>

namespace ui {
namespace {

PopupSink g_popupSink = nullptr;

int ShowPopup(const char *title, const char *message) {
    if (g_popupSink) {
        g_popupSink(title, message);
        return 0;
    }
    if (!toolkit::Started()) {
        // Nowhere to show it: the operator still gets the text.
        std::fprintf(stderr, "%s: %s\n", Cp1252ToUtf8(title).c_str(),
                     Cp1252ToUtf8(message).c_str());
        return 0;
    }
    toolkit::ShowMessage(title, message);
    return 0;
}

} // namespace

} // namespace ui

int MessagePopup(const char *title, const char *message) {
    // Shown by the window's thread; a callback waits here until it is dismissed.
    return ui::OnWindowThread([=] { return ui::ShowPopup(title, message); });
}

void SetPopupSink(PopupSink sink) {
    ui::g_popupSink = sink;
}
