// Windows controls: building them from their definitions, their values and attributes.
#include "platform/text/formatio.h"
#include "platform/text/native_strings.h"
#include "platform/text/typed_number.h"
#include "platform/ui/panel_rules.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/win32/native_win32.h"

#include <commctrl.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

// A child window; PlaceControl gives it its place and font.
HWND Child(const Panel &panel, const wchar_t *windowClass, const std::wstring &text, DWORD style,
           int id, DWORD exStyle = 0) {
    return CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0,
                           0, 0, panel.native->window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

// Moves a child to a box of the 96-DPI definition, scaled, and gives it the panel's font.
void Place(const Panel &panel, HWND window, int left, int top, int width, int height) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(panel.native->font), FALSE);
    const int x = Scaled(panel, left), y = Scaled(panel, top);
    MoveWindow(window, x, y, Scaled(panel, left + width) - x, Scaled(panel, top + height) - y,
               TRUE);
}

// What a text takes in the panel's font, line by line as a static control shows it.
SIZE TextSize(const Panel &panel, const std::wstring &text) {
    HDC dc = GetDC(panel.native->window);
    HGDIOBJ old = SelectObject(dc, panel.native->font);
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(panel.native->window, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

HWND MakeLabel(const Panel &panel, const CtrlDef &def) {
    if (!def.label || def.labelSide == LABEL_NONE)
        return nullptr;
    const DWORD align = def.labelSide == LABEL_LEFT    ? SS_RIGHT
                        : def.labelSide == LABEL_RIGHT ? SS_LEFT
                                                       : SS_CENTER;
    HWND label = Child(panel, WC_STATICW, WideFromUtf8Text(LabelText(def.label, false)), align, -1);
    SetWindowLongPtrW(label, GWLP_USERDATA, kOnPanel);
    return label;
}

// A label takes what its text needs at the panel's DPI, beside its control.
void PlaceLabel(const Panel &panel, const CtrlDef &def, HWND label) {
    const int length = GetWindowTextLengthW(label);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(label, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    const SIZE size = TextSize(panel, text);
    // Its box in the definition's units, rounded up, so that scaled it holds the text.
    const int dpi = panel.native->dpi;
    const Box box = LabelBox(def, (size.cx + 2) * 96 / dpi + 1, (size.cy + 2) * 96 / dpi + 1);
    Place(panel, label, box.left, box.top, box.width, box.height);
}

int ChildId(const CtrlDef &def) {
    return kFirstChildId + def.id;
}

void ShowToggle(Control &c) {
    const bool on = SendMessageW(c.native->window, BM_GETCHECK, 0, 0) == BST_CHECKED;
    SetWindowTextW(c.native->window,
                   WideFromUtf8Text(LabelText(on ? c.def->onText : c.def->offText, true)).c_str());
}

// A numeric field's value: kept in range, at its precision, rounded as the
// frame's value text is.
double Fit(const CtrlDef &def, double value) {
    if (value < def.min)
        value = def.min;
    if (value > def.max)
        value = def.max;
    return RoundedAsWritten(value, def.precision);
}

// What the numeric field's text reads as; false for text that is no number.
bool Typed(const Control &c, double *value) {
    wchar_t text[64] = L"";
    GetWindowTextW(c.native->window, text, 64);
    std::string typed;
    for (const wchar_t *t = text; *t; ++t)
        typed += *t < 128 ? static_cast<char>(*t) : '?';
    return ReadNumber(typed, value);
}

// A numeric field's refusal mark (a static under its label): shown from a
// refusal until the field's next commit.
HWND RefusalMark(const Control &c) {
    return reinterpret_cast<HWND>(GetPropW(c.native->window, L"ovik3.refusal"));
}

void ShowRefusal(const Control &c, bool shown) {
    if (HWND mark = RefusalMark(c))
        ShowWindow(mark, shown ? SW_SHOWNA : SW_HIDE);
}

// The click on a button whose press took the focus from a field that
// refused what was typed does nothing else: the operator sees the refusal
// first (a START would run the test with the limit the device still holds).
bool g_clickEndsRefusal = false;

} // namespace

void ClickEnded() {
    g_clickEndsRefusal = false;
}

Control *ControlOf(Panel &panel, int childId) {
    auto it = panel.controls.find(childId - kFirstChildId);
    return it == panel.controls.end() ? nullptr : &it->second;
}

void ShowNumber(Control &c, double value) {
    c.native->typing = false;
    c.native->aside.reset();
    c.native->value = Fit(*c.def, value);
    SetWindowTextW(
        c.native->window,
        WideFromUtf8Text(NumberText(c.native->value, c.def->precision, c.def->padding)).c_str());
}

// Takes what was typed into a numeric field. Commits when the value changed,
// or always when asked (Enter on the value shown commits it again).
void TakeTyped(Panel &panel, Control &c, bool always) {
    double value = 0;
    bool number = Typed(c, &value);
    const double before = c.native->value;
    // A number beyond the range is refused as no number is, and said beside
    // the field: nothing goes out changed unseen.
    if (number && OutsideRange(value, c.def->min, c.def->max, c.def->precision)) {
        number = false;
        const std::wstring words = WideFromUtf8Text(RangeWords(*c.def));
        EDITBALLOONTIP tip = {sizeof tip, L"Wert au\u00dferhalb des Bereichs", words.c_str(),
                              TTI_WARNING};
        SendMessageW(c.native->window, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
        ShowRefusal(c, true);
        if (!always && GetKeyState(VK_LBUTTON) < 0)
            g_clickEndsRefusal = true;
    }
    const std::optional<double> aside = c.native->aside;
    ShowNumber(c, number ? value : before); // what is no number goes back to the value
    // Text that is no number sends nothing, not even on Enter.
    if (number && (always || c.native->value != before)) {
        ShowRefusal(c, false);
        toolkit::Engine().commitShown(panel.handle, c.def->id);
        return;
    }
    // Nothing taken: the program's value kept aside while the operator typed shows now.
    if (aside)
        ShowNumber(c, *aside);
}

bool TypingIn(const Control &c) {
    if (!c.native->typing)
        return false;
    // The focus within the panel: another window in front keeps it, as the
    // typing waits then for the operator to come back.
    auto *panel = reinterpret_cast<Panel *>(GetPropW(c.native->window, L"ovik3.panel"));
    return GetFocus() == c.native->window || (panel && panel->native->focus == c.native->window);
}

// A slide's trackbar, and the labelled stops beside it (the thumb's half
// height in from either end), in the definition's units.
constexpr int kSliderWidth = 24, kSlideMargin = 8, kStopHeight = 16;

void BuildControl(Panel &panel, Control &control) {
    const CtrlDef &def = *control.def;
    if (def.kind == CTRL_TIMER)
        return; // no window: the engine runs it on an alarm
    auto *native = KeepForTheProgramsLife<NativeControl>();
    const int id = ChildId(def);
    switch (def.kind) {
    case CTRL_LED:
        native->on = def.initial != 0.0;
        native->onColor =
            RGB((def.onColor >> 16) & 0xFF, (def.onColor >> 8) & 0xFF, def.onColor & 0xFF);
        native->window = Child(panel, kLedClass, L"", 0, id);
        SetWindowLongPtrW(native->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native));
        break;
    case CTRL_NUMERIC: {
        native->window = Child(panel, WC_EDITW, L"", WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL, id,
                               WS_EX_CLIENTEDGE);
        native->upDown = Child(panel, UPDOWN_CLASSW, L"", UDS_ALIGNRIGHT | UDS_ARROWKEYS, id);
        // Its own position stays in the middle; each click moves the field's value.
        SendMessageW(native->upDown, UDM_SETRANGE32, 0, 100);
        SendMessageW(native->upDown, UDM_SETPOS32, 0, 50);
        SetPropW(native->window, L"ovik3.panel", &panel);
        {
            HWND mark =
                CreateWindowExW(0, WC_STATICW, WideFromUtf8Text(kRefusalWords).c_str(),
                                WS_CHILD | SS_CENTER | SS_NOPREFIX, 0, 0, 0, 0,
                                panel.native->window, nullptr, GetModuleHandleW(nullptr), nullptr);
            SetWindowLongPtrW(mark, GWLP_USERDATA, kRefusal);
            SetPropW(native->window, L"ovik3.refusal", mark);
        }
        SetPropW(native->window, L"ovik3.proc",
                 reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                     native->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NumberFieldProc))));
        break;
    }
    case CTRL_SLIDE:
        native->window = Child(panel, TRACKBAR_CLASSW, L"",
                               WS_TABSTOP | TBS_VERT | TBS_LEFT | TBS_AUTOTICKS, id);
        SendMessageW(native->window, TBM_SETRANGE, TRUE, MAKELPARAM(0, def.itemCount - 1));
        SendMessageW(native->window, TBM_SETPAGESIZE, 0, 1);
        SendMessageW(native->window, TBM_SETPOS, TRUE, ItemIndex(def, def.initial));
        SetWindowLongPtrW(native->window, GWLP_USERDATA, kOnPanel);
        WheelOnlyWithFocus(native->window);
        for (int i = 0; i < def.itemCount; ++i) {
            HWND stop = Child(panel, WC_STATICW, WideFromCp1252(def.items[i].label), SS_LEFT, -1);
            SetWindowLongPtrW(stop, GWLP_USERDATA, kOnPanel);
            native->stops.push_back(stop);
        }
        break;
    case CTRL_COMMAND_BUTTON:
        native->window = Child(panel, WC_BUTTONW, WideFromUtf8Text(LabelText(def.label, true)),
                               WS_TABSTOP | BS_PUSHBUTTON, id);
        break;
    case CTRL_TOGGLE_BUTTON:
        native->window =
            Child(panel, WC_BUTTONW, L"", WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE, id);
        SendMessageW(native->window, BM_SETCHECK, def.initial != 0.0 ? BST_CHECKED : BST_UNCHECKED,
                     0);
        break;
    case CTRL_RING:
        native->window =
            Child(panel, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, id);
        for (int i = 0; i < def.itemCount; ++i)
            SendMessageW(native->window, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(WideFromCp1252(def.items[i].label).c_str()));
        SendMessageW(native->window, CB_SETCURSEL, ItemIndex(def, def.initial), 0);
        WheelOnlyWithFocus(native->window);
        break;
    case CTRL_STRING:
    case CTRL_NUMERIC_INDICATOR: {
        // An indicator: a sunken field; a long text wraps rather than hides.
        // SS_NOTIFY: a static without it lets the mouse through, and its tip
        // (why a port did not open) would never show.
        const bool number = def.kind == CTRL_NUMERIC_INDICATOR;
        const std::wstring text =
            number ? std::to_wstring(static_cast<int>(def.initial)) : WideFromCp1252(def.text);
        native->window =
            Child(panel, WC_STATICW, text,
                  SS_NOPREFIX | SS_NOTIFY | (number ? SS_RIGHT | SS_CENTERIMAGE : SS_LEFT), id,
                  WS_EX_CLIENTEDGE);
        SetWindowLongPtrW(native->window, GWLP_USERDATA, kIndicator);
        if (!number)
            SetPropW(
                native->window, L"ovik3.proc",
                reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                    native->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CentredTextProc))));
        break;
    }
    case CTRL_TEXT_MESSAGE:
        // Texts from devices are shown as they are: no prefix marks.
        native->window =
            Child(panel, WC_STATICW, WideFromCp1252(def.text), SS_LEFT | SS_NOPREFIX, id);
        SetWindowLongPtrW(native->window, GWLP_USERDATA, kOnPanel);
        break;
    case CTRL_PICTURE:
        native->window = Child(panel, WC_STATICW, L"", SS_BITMAP, id);
        SetWindowLongPtrW(native->window, GWLP_USERDATA, kOnPanel);
        break;
    case CTRL_DECORATION:
        native->window = Child(panel, WC_STATICW, L"", SS_ETCHEDHORZ, id);
        break;
    case CTRL_TEXT_INPUT:
        native->window = Child(panel, WC_EDITW, WideFromCp1252(def.text ? def.text : ""),
                               WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, id, WS_EX_CLIENTEDGE);
        if (def.maxLength > 0)
            SendMessageW(native->window, EM_SETLIMITTEXT, static_cast<WPARAM>(def.maxLength), 0);
        SetPropW(native->window, L"ovik3.panel", &panel);
        SetPropW(native->window, L"ovik3.proc",
                 reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                     native->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TextFieldProc))));
        break;
    case CTRL_TIMER:
        break;
    }
    control.native = native;
    if (def.kind == CTRL_TOGGLE_BUTTON)
        ShowToggle(control);
    if (def.kind == CTRL_NUMERIC)
        ShowNumber(control, def.initial);
    const bool button = def.kind == CTRL_COMMAND_BUTTON || def.kind == CTRL_TOGGLE_BUTTON;
    native->label = button ? nullptr : MakeLabel(panel, def);
    PlaceControl(panel, control);
}

void PlaceControl(Panel &panel, Control &control) {
    const CtrlDef &def = *control.def;
    NativeControl *native = control.native;
    if (!native)
        return;
    switch (def.kind) {
    case CTRL_NUMERIC:
        Place(panel, native->window, def.left, def.top, def.width, def.height);
        if (HWND mark = RefusalMark(control)) {
            // Under the label, in the definition's units rounded up, as a label's box.
            const int dpi = panel.native->dpi;
            const SIZE label = def.label
                                   ? TextSize(panel, WideFromUtf8Text(LabelText(def.label, false)))
                                   : SIZE{0, 0};
            const SIZE size = TextSize(panel, WideFromUtf8Text(kRefusalWords));
            const Box box = RefusalBox(def, def.label ? (label.cy + 2) * 96 / dpi + 1 : 0,
                                       (size.cx + 2) * 96 / dpi + 1, (size.cy + 2) * 96 / dpi + 1);
            Place(panel, mark, box.left, box.top, box.width, box.height);
        }
        SendMessageW(native->upDown, WM_SETFONT, reinterpret_cast<WPARAM>(panel.native->font),
                     FALSE);
        // The arrows take their place and size from the field anew.
        SendMessageW(native->upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(native->window), 0);
        break;
    case CTRL_SLIDE:
        Place(panel, native->window, def.left, def.top, kSliderWidth, def.height);
        for (int i = 0; i < static_cast<int>(native->stops.size()); ++i) {
            const int y = def.itemCount > 1 ? kSlideMargin + (def.height - 2 * kSlideMargin) * i /
                                                                 (def.itemCount - 1)
                                            : def.height / 2;
            Place(panel, native->stops[static_cast<size_t>(i)], def.left + kSliderWidth + 2,
                  def.top + y - kStopHeight / 2, def.width - kSliderWidth - 2, kStopHeight);
        }
        break;
    case CTRL_RING:
        // The height takes in the opened list.
        Place(panel, native->window, def.left, def.top, def.width, def.height + 24 * def.itemCount);
        break;
    case CTRL_PICTURE: {
        Place(panel, native->window, def.left, def.top, def.width, def.height);
        // The image at its own size, scaled; the control takes the image's size.
        HBITMAP old = native->picture;
        native->picture = ScaledBitmapOf(def.image, panel);
        if (native->picture)
            SendMessageW(native->window, STM_SETIMAGE, IMAGE_BITMAP,
                         reinterpret_cast<LPARAM>(native->picture));
        if (old)
            DeleteObject(old);
        break;
    }
    case CTRL_DECORATION:
        // A sunken line across the middle of its box.
        Place(panel, native->window, def.left, def.top + def.height / 2 - 1, def.width, 2);
        break;
    default:
        Place(panel, native->window, def.left, def.top, def.width, def.height);
        break;
    }
    if (native->label)
        PlaceLabel(panel, def, native->label);
}

void ChildCommand(Panel &panel, int id, int code) {
    Control *c = ControlOf(panel, id);
    if (!c || !c->native)
        return;
    switch (c->def->kind) {
    case CTRL_COMMAND_BUTTON:
    case CTRL_TOGGLE_BUTTON:
        // A toggle's words change once the callback has run (the engine shows them).
        if (code != BN_CLICKED)
            break;
        if (g_clickEndsRefusal) {
            g_clickEndsRefusal = false;
            if (c->def->kind == CTRL_TOGGLE_BUTTON) // its check went over with the click
                SendMessageW(c->native->window, BM_SETCHECK,
                             SendMessageW(c->native->window, BM_GETCHECK, 0, 0) == BST_CHECKED
                                 ? BST_UNCHECKED
                                 : BST_CHECKED,
                             0);
            break;
        }
        toolkit::Engine().commitShown(panel.handle, c->def->id);
        break;
    case CTRL_RING: {
        // A choice from the opened list (even the same item again), or a
        // step with the keys while it is closed.
        const bool open = SendMessageW(c->native->window, CB_GETDROPPEDSTATE, 0, 0) != 0;
        if (code == CBN_SELENDOK || (code == CBN_SELCHANGE && !open))
            toolkit::Engine().commitShown(panel.handle, c->def->id);
        break;
    }
    default:
        break;
    }
}

void ChildScroll(Panel &panel, HWND child, int code) {
    Control *c = ControlOf(panel, GetDlgCtrlID(child));
    // A slide commits when it is let go, or a key that moved it is released:
    // where it now stands, or where it stood. One release is one commit, even
    // where the trackbar reports its end twice.
    if (!c || c->def->kind != CTRL_SLIDE || code != TB_ENDTRACK)
        return;
    const LONG when = GetMessageTime();
    if (when == c->native->lastEndTrack)
        return;
    c->native->lastEndTrack = when;
    toolkit::Engine().commitShown(panel.handle, c->def->id);
}

bool ChildNotify(Panel &panel, const NMHDR *header, LRESULT *result) {
    if (header->code != UDN_DELTAPOS)
        return false;
    Control *c = ControlOf(panel, static_cast<int>(header->idFrom));
    if (!c || c->def->kind != CTRL_NUMERIC)
        return false;
    *result = TRUE; // the arrows keep their own position
    // An arrow clicked, or an arrow key in the field; not the wheel over a
    // field without the focus.
    if (GetFocus() != c->native->window && GetKeyState(VK_LBUTTON) >= 0)
        return true;
    const auto *change = reinterpret_cast<const NMUPDOWN *>(header);
    const double before = c->native->value;
    // A step from what the field shows: typed and not yet taken, or its value.
    double from = before;
    if (!Typed(*c, &from))
        from = before;
    ShowNumber(*c, from + change->iDelta * c->def->step);
    if (c->native->value != before) {
        ShowRefusal(*c, false);
        toolkit::Engine().commitShown(panel.handle, c->def->id);
    }
    return true;
}

namespace toolkit {

void SetNumber(Control &c, double value) {
    const CtrlDef &def = *c.def;
    HWND window = c.native->window;
    switch (def.kind) {
    case CTRL_LED:
        c.native->on = value != 0.0;
        InvalidateRect(window, nullptr, FALSE);
        break;
    case CTRL_NUMERIC:
        // Kept inside the control's range; not over the operator's typing.
        if (TypingIn(c))
            c.native->aside = value;
        else
            ShowNumber(c, value);
        break;
    case CTRL_SLIDE:
        SendMessageW(window, TBM_SETPOS, TRUE, ItemIndex(def, value));
        break;
    case CTRL_TOGGLE_BUTTON:
        SendMessageW(window, BM_SETCHECK, value != 0.0 ? BST_CHECKED : BST_UNCHECKED, 0);
        ShowToggle(c);
        break;
    case CTRL_RING:
        SendMessageW(window, CB_SETCURSEL, ItemIndex(def, value), 0);
        break;
    case CTRL_NUMERIC_INDICATOR:
        SetWindowTextW(window, std::to_wstring(static_cast<long long>(value)).c_str());
        break;
    default:
        break;
    }
}

int GetNumber(const Control &c, double *value) {
    const CtrlDef &def = *c.def;
    HWND window = c.native->window;
    switch (def.kind) {
    case CTRL_LED:
        *value = c.native->on ? 1 : 0;
        return 0;
    case CTRL_NUMERIC:
        *value = c.native->value;
        return 0;
    case CTRL_SLIDE: {
        const LRESULT index = SendMessageW(window, TBM_GETPOS, 0, 0);
        *value = def.items[index >= 0 && index < def.itemCount ? index : 0].value;
        return 0;
    }
    case CTRL_TOGGLE_BUTTON:
        *value = SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        return 0;
    case CTRL_RING: {
        const LRESULT index = SendMessageW(window, CB_GETCURSEL, 0, 0);
        *value = def.items[index >= 0 && index < def.itemCount ? index : 0].value;
        return 0;
    }
    case CTRL_NUMERIC_INDICATOR:
        *value = std::atof(GetText(c).c_str());
        return 0;
    default:
        return UIE_BAD_VALUE;
    }
}

void SetText(Control &c, const std::string &cp1252) {
    SetWindowTextW(c.native->window, WideFromCp1252(cp1252.c_str()).c_str());
}

std::string GetText(const Control &c) {
    const int n = GetWindowTextLengthW(c.native->window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(c.native->window, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return Cp1252FromWide(text);
}

void SetDimmed(Control &c, bool dimmed) {
    if (dimmed && c.def->kind == CTRL_NUMERIC)
        ShowRefusal(c, false);
    std::vector<HWND> windows = c.native->stops;
    windows.insert(windows.end(), {c.native->window, c.native->label, c.native->upDown});
    for (HWND w : windows) {
        if (!w)
            continue;
        if (!IsStatic(w)) {
            // The focus moves on first, or no key would reach the panel.
            if (dimmed && GetFocus() == w)
                SetFocus(GetNextDlgTabItem(GetParent(w), w, FALSE));
            EnableWindow(w, !dimmed);
            continue;
        }
        const LONG_PTR role = GetWindowLongPtrW(w, GWLP_USERDATA);
        SetWindowLongPtrW(w, GWLP_USERDATA, dimmed ? role | kDimmedText : role & ~kDimmedText);
        InvalidateRect(w, nullptr, TRUE);
    }
}

void SetToolTip(Control &c, const std::string &cp1252) {
    HWND control = c.native->window;
    HWND panel = GetParent(control);
    // One tip window per panel, made when a control first gets a tip.
    auto tips = reinterpret_cast<HWND>(GetPropW(panel, L"ovik3.tips"));
    if (!tips) {
        tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, panel,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, 400);
        SetPropW(panel, L"ovik3.tips", tips);
    }
    std::wstring text = WideFromCp1252(cp1252.c_str());
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = panel;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text.data();
    SendMessageW(tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (!text.empty())
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool Dimmed(const Control &c) {
    HWND w = c.native->window;
    return IsStatic(w) ? (GetWindowLongPtrW(w, GWLP_USERDATA) & kDimmedText) != 0
                       : !IsWindowEnabled(w);
}

void SetOnColor(Control &c, unsigned rgb) {
    c.native->onColor = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    InvalidateRect(c.native->window, nullptr, FALSE);
}

unsigned OnColor(const Control &c) {
    const COLORREF color = c.native->onColor;
    return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
}

} // namespace toolkit
} // namespace ui
