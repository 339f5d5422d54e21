// The panel on Windows: Tab in reading order from a first focus; and, defined
// at 96 DPI, drawn at its monitor's: at 120, 144 and 192 DPI (as Windows
// announces a new DPI) the client area and every control scale with it, and
// no text is cut.
#include "app/ovik3Steuerung.h"
#include "app/pruefplan.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/ui/userint.h"
#include "platform/ui/win32/native_win32.h"
#include "tests/support/catalogue_texts.h"

#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using ui::kFirstChildId; // how the toolkit numbers a control's windows

RECT ClientBox(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Each control's windows (a numeric field's with its arrows; labels aside),
// by control id.
std::map<int, RECT> Controls(HWND panel) {
    std::map<int, RECT> boxes;
    for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c) - kFirstChildId;
        if (id <= 0)
            continue;
        const RECT box = ClientBox(c);
        if (boxes.count(id))
            UnionRect(&boxes[id], &boxes[id], &box);
        else
            boxes[id] = box;
    }
    return boxes;
}

std::wstring TextOf(HWND window) {
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    return text;
}

// What a text takes in the window's own font.
SIZE Needed(HWND window, const std::wstring &text, UINT format) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | format);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return SIZE{r.right, r.bottom};
}

// Every text on the panel fits the window that shows it.
void ExpectNothingCut(HWND panel, int dpi) {
    for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t name[32] = L"";
        GetClassNameW(c, name, 32);
        RECT client;
        GetClientRect(c, &client);
        std::wstring text = TextOf(c);
        if (lstrcmpiW(name, WC_COMBOBOXW) == 0) {
            COMBOBOXINFO info = {};
            info.cbSize = sizeof info;
            GetComboBoxInfo(c, &info);
            client = info.rcItem;
            client.right -= client.left;
            client.bottom -= client.top;
        } else if (lstrcmpiW(name, WC_EDITW) == 0) {
            SendMessageW(c, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&client));
            client.right -= client.left;
            client.bottom -= client.top;
        } else if (lstrcmpiW(name, WC_BUTTONW) == 0) {
            client.right -= 8; // the frame and the focus mark
            client.bottom -= 4;
            std::wstring shown;
            for (wchar_t ch : text)
                if (ch != L'&')
                    shown += ch;
            text = shown;
        } else if (lstrcmpiW(name, WC_STATICW) != 0) {
            continue;
        }
        if (text.empty())
            continue;
        const SIZE need = Needed(c, text, DT_NOPREFIX);
        EXPECT_LE(need.cx, client.right)
            << "\"" << std::string(text.begin(), text.end()) << "\" is cut at " << dpi << " DPI";
        EXPECT_LE(need.cy, client.bottom)
            << "\"" << std::string(text.begin(), text.end()) << "\" is cut at " << dpi << " DPI";
    }
}

// The program's panel, loaded once for the tests here: with its test plan
// ring, whose items are read from a folder of plans at the load.
int Panel() {
    static const int handle = [] {
        char temp[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, temp);
        const std::string dir = std::string(temp) + "ovik3-panel-plans";
        CreateDirectoryA(dir.c_str(), nullptr);
        std::ofstream(dir + "\\Ventil-A.plan")
            << "name = Ventil-A\nversion = 3\nminwert = 120\nmaxwert = 650\nmode = -1\n";
        std::ofstream(dir + "\\ovik3.conf") << "plans = " << dir << "\n";
        SetVariable("OVIK3_SYSTEM_CONF", dir + "\\ovik3.conf");
        PruefplaeneLaden(LoadSettings());
        char name[] = "panel_win32_test";
        char *argv[] = {name, nullptr};
        return InitRunTimeEngine(nullptr, argv, 0) == 1
                   ? LoadPanel(0, "ovik3Steuerung.panel", PANEL)
                   : -1;
    }();
    return handle;
}

HWND Window(int control) {
    return GetDlgItem(FindWindowW(L"Ovik3Panel", nullptr), kFirstChildId + control);
}

void Pump() {
    MSG msg;
    for (int i = 0; i < 50; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

TEST(PanelKeys, TabFollowsReadingOrderFromAFirstFocus) {
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    HWND panel = FindWindowW(L"Ovik3Panel", nullptr);
    const int dimmed[] = {PRUEFPLAN, MINWERT, MAXWERT, POLARITAET, START};
    for (int control : dimmed)
        SetCtrlAttribute(handle, control, ATTR_DIMMED, 1);
    DisplayPanel(handle);
    SetForegroundWindow(panel);
    Pump();
    // The limits and START are dimmed at the start: the first key goes to verbinden.
    EXPECT_EQ(GetFocus(), Window(VERBINDEN));

    for (int control : dimmed)
        SetCtrlAttribute(handle, control, ATTR_DIMMED, 0);
    const int order[] = {PRUEFPLAN, MINWERT, MAXWERT, POLARITAET, START,    VERBINDEN,
                         ADRESSE,   SCANN,   PORT,    IDLESEN,    PRUEFPLAN};
    HWND at = Window(PRUEFPLAN);
    for (size_t i = 1; i < std::size(order); ++i) {
        at = GetNextDlgTabItem(panel, at, FALSE); // what Tab does
        EXPECT_EQ(at, Window(order[i])) << "after " << order[i - 1];
    }
    // Dimming the control with the focus moves it on.
    SetFocus(Window(MINWERT));
    SetCtrlAttribute(handle, MINWERT, ATTR_DIMMED, 1);
    EXPECT_EQ(GetFocus(), Window(MAXWERT));
    SetCtrlAttribute(handle, MINWERT, ATTR_DIMMED, 0);
}

// A value the program sets in a field while the operator types in it waits
// beside it: the typing stays, Enter takes what was typed, and Escape or
// leaving the field with nothing taken shows the value set meanwhile.
TEST(PanelKeys, AValueSetWhileTheOperatorTypesWaitsBesideTheField) {
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    HWND panel = FindWindowW(L"Ovik3Panel", nullptr);
    DisplayPanel(handle);
    SetForegroundWindow(panel);
    SetCtrlAttribute(handle, MAXWERT, ATTR_DIMMED, 0);
    SetCtrlAttribute(handle, START, ATTR_DIMMED, 0);
    HWND field = Window(MAXWERT);
    auto type = [field](const wchar_t *text) {
        SetFocus(field);
        SendMessageW(field, EM_SETSEL, 0, -1);
        for (const wchar_t *t = text; *t; ++t)
            SendMessageW(field, WM_CHAR, *t, 0);
    };
    SetCtrlVal(handle, MAXWERT, 700.0);
    Pump();
    type(L"45.6");
    SetCtrlVal(handle, MAXWERT, 654.3);
    Pump();
    EXPECT_EQ(TextOf(field), L"45.6") << "rewritten under the cursor";
    SendMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(TextOf(field), L"654.3");

    type(L"x");
    SetCtrlVal(handle, MAXWERT, 111.1);
    Pump();
    EXPECT_EQ(TextOf(field), L"x");
    SetFocus(Window(START)); // no number: nothing taken
    Pump();
    EXPECT_EQ(TextOf(field), L"111.1");
    SetCtrlVal(handle, MAXWERT, 222.2); // nobody typing: shown at once
    Pump();
    EXPECT_EQ(TextOf(field), L"222.2");

    type(L"45.6");
    SetCtrlVal(handle, MAXWERT, 654.3);
    Pump();
    SendMessageW(field, WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(TextOf(field), L"045.6") << "Enter takes what was typed";
    SetCtrlAttribute(handle, START, ATTR_DIMMED, 1);
}

// Why a port did not open is the error display's tip: it shows when the
// pointer rests on the display.
TEST(PanelTips, TheErrorDisplaysTipShowsUnderThePointer) {
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    HWND panel = FindWindowW(L"Ovik3Panel", nullptr);
    DisplayPanel(handle);
    SetForegroundWindow(panel);
    SetCtrlAttribute(handle, FEHLERSTRING, ATTR_TOOLTIP, "COM4: \\\\.\\COM4: no such device");
    Pump();
    auto tips = reinterpret_cast<HWND>(GetPropW(panel, L"ovik3.tips"));
    ASSERT_NE(tips, nullptr);
    RECT r;
    GetWindowRect(Window(FEHLERSTRING), &r);
    for (int step = 0; step < 5; ++step) { // the pointer comes to rest there
        SetCursorPos(r.left + 20 + 2 * step, (r.top + r.bottom) / 2);
        Pump();
    }
    for (int wait = 0; wait < 10 && !IsWindowVisible(tips); ++wait)
        Pump();
    EXPECT_TRUE(IsWindowVisible(tips)) << "no tip under the pointer";
    SetCtrlAttribute(handle, FEHLERSTRING, ATTR_TOOLTIP, "");
}

// The text of a field sits in its middle, as on the Qt panel, with one line
// or two: the field's client area is its text's height, centred in its box.
TEST(PanelText, SitsInTheMiddleOfItsField) {
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    DisplayPanel(handle);
    const struct {
        int control;
        const char *text; // null: a number
    } cases[] = {{IDSTRING, "ZEB-OVIK3-SIM-2"},
                 {MINWERT, nullptr},
                 {FEHLERSTRING, "Keine Antwort vom Ger\xE4t"},
                 {FEHLERSTRING,
                  "Fehler beim \xF6"
                  "ffnen der seriellen Schnittstelle\nCOM4: Ger\xE4t nicht vorhanden"}};
    int oneLine = 0;
    for (const auto &c : cases) {
        if (c.text)
            SetCtrlVal(handle, c.control, c.text);
        else
            SetCtrlVal(handle, c.control, 12.5);
        Pump();
        HWND field = Window(c.control);
        RECT box, client;
        GetWindowRect(field, &box);
        GetClientRect(field, &client);
        MapWindowPoints(field, nullptr, reinterpret_cast<POINT *>(&client), 2);
        const long above = client.top - box.top, below = box.bottom - client.bottom;
        EXPECT_LE(std::abs(above - below), 1)
            << c.control << ": " << above << " above, " << below << " below";
        EXPECT_GT(above, 3) << c.control << ": the text is not at the top";
        if (c.control != FEHLERSTRING)
            continue;
        if (!oneLine)
            oneLine = client.bottom - client.top;
        else
            EXPECT_GT(client.bottom - client.top, oneLine * 3 / 2) << "two lines";
    }
    SetCtrlVal(handle, FEHLERSTRING, "");
}

// Every text of the catalogue with a long reason under it, as the error
// display shows a failed line or port: all of it within the field, at 96,
// 120 and 144 DPI, in a font no smaller than two thirds of the panel's.
TEST(PanelDpi, TheErrorDisplayFitsEveryTextWithItsReason) {
    const std::vector<std::string> texts = CatalogueGermanTexts(OVIK3_FIXTURES "/catalogue.tsv");
    ASSERT_GT(texts.size(), 90u);
    const auto &reasons = kLongReasons;
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    HWND panel = FindWindowW(L"Ovik3Panel", nullptr);
    HWND field = Window(FEHLERSTRING);
    for (int dpi : {96, 120, 144}) {
        RECT suggested = {10, 10, 10, 10};
        SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        LOGFONTW panelFont;
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Window(IDSTRING), WM_GETFONT, 0, 0)),
                   sizeof panelFont, &panelFont);
        for (const std::string &text : texts)
            for (const char *reason : reasons) {
                const std::string shown = text + "\n" + reason;
                SetCtrlVal(handle, FEHLERSTRING, Utf8ToCp1252(shown).c_str());
                RECT box;
                GetWindowRect(field, &box);
                const int width = box.right - box.left - 2 * GetSystemMetrics(SM_CXEDGE);
                const int height = box.bottom - box.top - 2 * GetSystemMetrics(SM_CYEDGE);
                const std::wstring wide = TextOf(field);
                HDC dc = GetDC(field);
                const auto font = reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0));
                HGDIOBJ old = SelectObject(dc, font);
                RECT need = {0, 0, width, 0};
                DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &need,
                          DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
                SelectObject(dc, old);
                ReleaseDC(field, dc);
                EXPECT_LE(need.bottom, height) << "cut at " << dpi << " DPI: " << shown;
                EXPECT_LE(need.right, width) << "too wide at " << dpi << " DPI: " << shown;
                LOGFONTW used;
                GetObjectW(font, sizeof used, &used);
                EXPECT_GE(std::abs(used.lfHeight) * 3, std::abs(panelFont.lfHeight) * 2)
                    << dpi << " DPI: " << shown;
                if (shown.size() < 60) {
                    EXPECT_EQ(used.lfHeight, panelFont.lfHeight) << "a short text at full size";
                }
            }
    }
    SetCtrlVal(handle, FEHLERSTRING, "");
    RECT where = {0, 0, 0, 0};
    SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&where));
}

TEST(PanelDpi, ScalesFromItsDefinitionAndCutsNothing) {
    const int handle = Panel();
    ASSERT_GT(handle, 0);
    HWND panel = FindWindowW(L"Ovik3Panel", nullptr);
    ASSERT_NE(panel, nullptr);
    // Both words that name a control's use and values shown at their widest.
    SetCtrlVal(handle, MINWERT, 888.8);
    SetCtrlVal(handle, FEHLERNUMMER, 403011.0);

    // The panel as the Windows of this test shows it: at 96 DPI.
    RECT where = {0, 0, 0, 0};
    SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&where));
    RECT client;
    GetClientRect(panel, &client);
    ASSERT_EQ(client.right, 498);
    ASSERT_EQ(client.bottom, 373);
    const std::map<int, RECT> at96 = Controls(panel);
    ASSERT_GT(at96.size(), 30u);
    ExpectNothingCut(panel, 96);
    // The test plan ring: "frei", then the plans by name.
    ASSERT_TRUE(at96.count(PRUEFPLAN));
    EXPECT_EQ(SendMessageW(Window(PRUEFPLAN), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(TextOf(Window(PRUEFPLAN)), L"frei");

    for (int dpi : {120, 144, 192}) {
        RECT suggested = {10, 10, 10, 10};
        SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        GetClientRect(panel, &client);
        EXPECT_EQ(client.right, MulDiv(498, dpi, 96)) << dpi;
        EXPECT_EQ(client.bottom, MulDiv(373, dpi, 96)) << dpi;
        const double scale = dpi / 96.0;
        for (const auto &[id, box] : Controls(panel)) {
            const RECT &before = at96.at(id);
            // Rounded at each edge, and a numeric field's arrows overlap it by
            // the system's own 2 pixels: within 2.5 pixels of the exact scale.
            EXPECT_NEAR(box.left, before.left * scale, 2.5) << "control " << id << " at " << dpi;
            EXPECT_NEAR(box.top, before.top * scale, 2.5) << "control " << id << " at " << dpi;
            EXPECT_NEAR(box.right - box.left, (before.right - before.left) * scale, 2.5)
                << "control " << id << " at " << dpi;
            // A closed list's height follows its font, not the panel's scale.
            if (id != ADRESSE && id != PORT && id != PRUEFPLAN) {
                EXPECT_NEAR(box.bottom - box.top, (before.bottom - before.top) * scale, 2.5)
                    << "control " << id << " at " << dpi;
            }
        }
        ExpectNothingCut(panel, dpi);
    }
}

// With dut = optional or required the panel has the unit's field in a row
// of its own: there on Windows too, in the reading order after verbinden,
// scaled with the panel and its label not cut; Enter commits it and types
// nothing into it; a text set there shows.
TEST(PanelPruefling, TheFieldSitsInItsRowAndScales) {
    const int handle = Panel(); // the engine started
    ASSERT_GT(handle, 0);
    const int with = LoadPanel(0, "ovik3Steuerung.panel", PANEL_PRUEFLING);
    ASSERT_GT(with, 0);
    SetPanelAttribute(with, ATTR_TITLE, "OVIK3 mit Pruefling");
    DisplayPanel(with);
    HWND panel = FindWindowW(L"Ovik3Panel", L"OVIK3 mit Pruefling");
    ASSERT_NE(panel, nullptr);
    HWND field = GetDlgItem(panel, kFirstChildId + PRUEFLING);
    ASSERT_NE(field, nullptr);
    wchar_t kind[32] = L"";
    GetClassNameW(field, kind, 32);
    EXPECT_EQ(lstrcmpiW(kind, WC_EDITW), 0);

    RECT where = {0, 0, 0, 0};
    SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&where));
    RECT client;
    GetClientRect(panel, &client);
    EXPECT_EQ(client.right, 498);
    EXPECT_EQ(client.bottom, 373 + 32);
    const std::map<int, RECT> at96 = Controls(panel);
    // Its row: under START and verbinden, above the bar.
    EXPECT_GE(at96.at(PRUEFLING).top, at96.at(START).bottom);
    EXPECT_LE(at96.at(PRUEFLING).bottom, at96.at(DECORATION).top);
    ExpectNothingCut(panel, 96);
    for (int dpi : {120, 144}) {
        RECT suggested = {10, 10, 10, 10};
        SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        GetClientRect(panel, &client);
        EXPECT_EQ(client.bottom, MulDiv(373 + 32, dpi, 96)) << dpi;
        const RECT box = Controls(panel).at(PRUEFLING), before = at96.at(PRUEFLING);
        const double scale = dpi / 96.0;
        EXPECT_NEAR(box.top, before.top * scale, 2.5) << dpi;
        EXPECT_NEAR(box.right - box.left, (before.right - before.left) * scale, 2.5) << dpi;
        ExpectNothingCut(panel, dpi);
    }
    SendMessageW(panel, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&where));

    EXPECT_EQ(GetNextDlgTabItem(panel, GetDlgItem(panel, kFirstChildId + VERBINDEN), FALSE), field);
    SetForegroundWindow(panel);
    SetFocus(field);
    for (const wchar_t *t = L"SN-0815"; *t; ++t)
        SendMessageW(field, WM_CHAR, *t, 0);
    SendMessageW(field, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(field, WM_CHAR, L'\r', 0);
    EXPECT_EQ(TextOf(field), L"SN-0815");
    char text[80] = "";
    EXPECT_EQ(GetCtrlVal(with, PRUEFLING, text, sizeof text), 0);
    EXPECT_STREQ(text, "SN-0815");
    SetCtrlVal(with, PRUEFLING, "");
    Pump();
    EXPECT_EQ(TextOf(field), L"");
    SetCtrlAttribute(with, PRUEFLING, ATTR_DIMMED, 1);
    Pump();
    EXPECT_FALSE(IsWindowEnabled(field));
}

} // namespace
