// The error popup on Windows: a message box, found, read and closed.
#include "errors/ZEB_errorV3.h"
#include "platform/ui/userint.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(PopupBox, ShowsTheMessageConvertedFromWindows1252) {
    char name[] = "popup_box_test";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(InitRunTimeEngine(nullptr, argv, 0), 1);
    std::wstring text;
    // The closer starts first because the popup call below holds this thread until its box is
    // closed. It looks every 10 ms, up to 1000 times, so for about ten seconds.
    std::thread closer([&text] {
        for (int i = 0; i < 1000; ++i) {
            if (HWND box = FindWindowW(L"#32770", L"Fehler #100002")) {
                wchar_t shown[256] = L"";
                GetDlgItemTextW(box, 0xFFFF, shown, 256); // the box's text
                text = shown;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(10);
        }
    });
    ZEB_Fehlerpopup(-100002);
    // The closer's thread writes text, so it is read only after the join.
    closer.join();
    EXPECT_EQ(text, L"Fehler beim \u00f6ffnen der seriellen Schnittstelle");
}

} // namespace
