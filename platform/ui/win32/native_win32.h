// The Windows API windows behind a panel and its controls.
#pragma once

#include "platform/ui/ui_internal.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ui {

struct NativePanel {
    HWND window = nullptr;
    HBRUSH background = nullptr;
    COLORREF color = 0;
    // The panel is defined at 96 DPI; it is drawn at its monitor's DPI, with
    // every size scaled and a font of that DPI.
    int dpi = 96;
    HFONT font = nullptr;
    HWND focus = nullptr; // the control to have the focus when the panel is in front
};

struct NativeControl {
    HWND window = nullptr;     // the control itself
    HWND label = nullptr;      // a label beside it, if any
    HWND upDown = nullptr;     // a numeric field's arrows
    std::vector<HWND> stops;   // a slide's labelled stops
    HBITMAP picture = nullptr; // a picture's bitmap at the panel's DPI
    bool on = false;           // LED
    COLORREF onColor = RGB(255, 0, 0);
    double value = 0.0;          // numeric field: the value it holds
    bool typing = false;         // numeric field: typed in since it last showed a value
    std::optional<double> aside; // the program's value, kept while the operator types
    LONG lastEndTrack = -1;      // slide: when it was last let go
};

// Child windows carry their control's id above this, clear of the ids that
// dialog keys send (IDOK, IDCANCEL ...).
constexpr int kFirstChildId = 1000;

// What a static child is drawn on (in its GWLP_USERDATA), and whether it is
// dimmed: a static is never disabled, since Windows draws a disabled one's
// text embossed in light grey, barely readable on the panel's grey.
enum StaticRole { kOnPanel = 1, kIndicator = 2, kRefusal = 3, kDimmedText = 0x100 };
// The colour of a field's refusal mark ("Nichts gesendet").
constexpr COLORREF kRefusalColor = RGB(200, 0, 0);
// The colour of a dimmed static's text: plainly dimmer than black, still
// readable on the panel.
constexpr COLORREF kDimmedTextColor = RGB(80, 80, 80);

// UTF-16 for the widgets (from UTF-8: WideFromUtf8Text).
std::wstring WideFromCp1252(const char *cp1252);
std::string Cp1252FromWide(const std::wstring &wide);

extern const wchar_t kLedClass[];

// A length of the panel's 96-DPI definition at the panel's DPI.
int Scaled(const Panel &panel, int length);

// Builds a control's windows on the panel's window; PlaceControl puts them
// where they belong at the panel's DPI (again after the DPI changed), with
// the panel's font.
void BuildControl(Panel &panel, Control &control);
void PlaceControl(Panel &panel, Control &control);
// From the panel's window procedure: a child told it something.
void ChildCommand(Panel &panel, int id, int code);
void ChildScroll(Panel &panel, HWND child, int code);
bool ChildNotify(Panel &panel, const NMHDR *header, LRESULT *result);

// The widgets the controls are made of (widgets_win32.cpp).
bool IsStatic(HWND window);
// Window procedures put in a child's place (its own kept as "ovik3.proc"):
// a field whose text stands in the middle of its box, a numeric field that
// commits on Enter or on leaving it for another control, and a text field.
LRESULT CALLBACK CentredTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK NumberFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A text field that commits on Enter only (a scanner's serial ends with it).
LRESULT CALLBACK TextFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The wheel reaches the child only while it has the focus.
void WheelOnlyWithFocus(HWND window);
// A 32-bit picture of an XPM image at the panel's DPI.
HBITMAP ScaledBitmapOf(const char *const *xpm, const Panel &panel);
// Draws an LED control's window.
void PaintLed(HWND window, const NativeControl &led);

// What the numeric field's keys do with a control (controls_win32.cpp).
Control *ControlOf(Panel &panel, int childId);
// Shows the value in the field; what was typed there is gone.
void ShowNumber(Control &c, double value);
void TakeTyped(Panel &panel, Control &c, bool always);
// A mouse button was released: a click that ended a refused entry is over
// (from the loop, after the release went to its window).
void ClickEnded();

} // namespace ui
