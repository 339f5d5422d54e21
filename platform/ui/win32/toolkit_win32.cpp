// The Windows toolkit: start-up, the window thread's message loop, panel
// windows, alarms on a message-only window, and the message box.
#include "platform/text/cp1252.h"
#include "platform/text/native_strings.h"
#include "platform/ui/panel_rules.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/win32/native_win32.h"

#include <commctrl.h>
#include <windows.h>

#include <cstdio>
#include <map>

namespace ui {

struct toolkit::Alarm {
    UINT_PTR id = 0;
    bool active = false;
    std::function<void()> due;
};

namespace {

constexpr UINT kRunMessage = WM_APP + 1; // lParam: a std::function<void()> to run
const wchar_t kEngineClass[] = L"Ovik3Engine";
const wchar_t kPanelClass[] = L"Ovik3Panel";

bool g_started = false;
DWORD g_windowThread = 0;
HWND g_engine = nullptr; // receives posted functions and alarms
bool g_busy = false;
std::map<UINT_PTR, toolkit::Alarm *> g_alarms;
UINT_PTR g_nextAlarm = 1;
int g_messagesShown = 0;         // message boxes up now
bool g_exitAfterMessage = false; // the loop was asked to end meanwhile
int g_exitCode = 0;

LRESULT CALLBACK EngineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunMessage) {
        auto *function = reinterpret_cast<std::function<void()> *>(lParam);
        (*function)();
        delete function;
        return 0;
    }
    if (message == WM_TIMER) {
        auto it = g_alarms.find(wParam);
        KillTimer(window, wParam); // one shot
        if (it != g_alarms.end() && it->second->active) {
            it->second->active = false;
            it->second->due();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

Panel *PanelOf(HWND window) {
    return reinterpret_cast<Panel *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The DPI calls of Windows 10, where the system has them.
template <class Function> Function User32(const char *name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI a window is shown at: its monitor's, or the system's where
// Windows knows no other.
int WindowDpi(HWND window) {
    static const auto forWindow = User32<UINT(WINAPI *)(HWND)>("GetDpiForWindow");
    if (forWindow && window)
        if (const UINT dpi = forWindow(window))
            return static_cast<int>(dpi);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// Gives the panel's window the client area of its definition at its DPI, at
// a place or where it is. The frame is measured once it stands, since it may
// not follow the DPI as Windows foretold (a system without per-monitor frames).
void SizeToPanel(const Panel &panel, const POINT *at) {
    static const auto forDpi =
        User32<BOOL(WINAPI *)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    HWND window = panel.native->window;
    const int width = Scaled(panel, panel.def->width), height = Scaled(panel, panel.def->height);
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    RECT r = {0, 0, width, height};
    if (!forDpi || !forDpi(&r, style, FALSE, exStyle, static_cast<UINT>(panel.native->dpi)))
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (at ? 0 : SWP_NOMOVE);
    SetWindowPos(window, nullptr, at ? at->x : 0, at ? at->y : 0, r.right - r.left,
                 r.bottom - r.top, flags);
    RECT client, outer;
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    if (client.right != width || client.bottom != height)
        SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                     outer.bottom - outer.top + height - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The panel's font (8 points) at its DPI, and every control placed anew.
void ScaleTo(Panel &panel, int dpi) {
    NativePanel &native = *panel.native;
    native.dpi = dpi;
    HFONT old = native.font;
    native.font = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    for (auto &entry : panel.controls)
        PlaceControl(panel, entry.second);
    if (old)
        DeleteObject(old);
    InvalidateRect(native.window, nullptr, TRUE);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Panel *panel = PanelOf(window);
    if (!panel)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_ACTIVATE:
        // The control that had the focus has it again when the panel is
        // back in front, as in a dialog.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(window, focus))
                panel->native->focus = focus;
        } else if (!HIWORD(wParam)) { // not while minimized
            HWND focus = panel->native->focus;
            if (!focus || !IsWindow(focus) || !IsWindowEnabled(focus))
                focus = GetNextDlgTabItem(window, nullptr, FALSE);
            if (focus) {
                SetFocus(focus);
                return 0;
            }
        }
        // Deactivated, minimized, or no control to take the focus: as any window.
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_DPICHANGED: {
        // Moved to a monitor of another DPI, or its DPI changed: the panel
        // is drawn anew at that DPI, in the place Windows suggests.
        ScaleTo(*panel, HIWORD(wParam));
        const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
        const POINT at = {suggested->left, suggested->top};
        SizeToPanel(*panel, &at);
        return 0;
    }
    case WM_CLOSE:
        // The panel stays; its callback decides what a close means.
        toolkit::Engine().closeAsked(panel->handle);
        return 0;
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(window, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, panel->native->background);
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        LONG_PTR role = GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWLP_USERDATA);
        if (role & kDimmedText)
            SetTextColor(dc, kDimmedTextColor);
        role &= ~kDimmedText;
        if (role == kIndicator) {
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        if (role == kRefusal) {
            SetTextColor(dc, kRefusalColor);
            role = kOnPanel;
        }
        if (role == kOnPanel) {
            SetBkColor(dc, panel->native->color);
            return reinterpret_cast<LRESULT>(panel->native->background);
        }
        break;
    }
    case WM_COMMAND:
        if (lParam)
            ChildCommand(*panel, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        if (lParam)
            ChildScroll(*panel, reinterpret_cast<HWND>(lParam), LOWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (ChildNotify(*panel, reinterpret_cast<const NMHDR *>(lParam), &result))
            return result;
        break;
    }
    case WM_SETCURSOR:
        if (g_busy) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK LedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        auto *led = reinterpret_cast<NativeControl *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (led)
            PaintLed(window, *led);
        else
            ValidateRect(window, nullptr);
        return 0;
    }
    if (message == WM_ENABLE) {
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Register(const wchar_t *name, WNDPROC proc, HCURSOR cursor) {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = cursor;
    // The program's own icon (resource 1), where the program carries one.
    HINSTANCE self = GetModuleHandleW(nullptr);
    c.hIcon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    c.hIconSm = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!c.hIcon)
        c.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    c.lpszClassName = name;
    return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A message aimed at a panel or its children goes through the dialog keys
// first: Tab between controls, Alt with a button's letter.
bool DialogKey(MSG *msg) {
    for (const auto &p : toolkit::Engine().loadedPanels())
        if (msg->hwnd == p->native->window || IsChild(p->native->window, msg->hwnd))
            return IsDialogMessageW(p->native->window, msg) != 0;
    return false;
}

} // namespace

const wchar_t kLedClass[] = L"Ovik3Led";

int Scaled(const Panel &panel, int length) {
    return MulDiv(length, panel.native->dpi, 96);
}

std::wstring WideFromCp1252(const char *cp1252) {
    return WideFromUtf8Text(Cp1252ToUtf8(cp1252 ? cp1252 : ""));
}

std::string Cp1252FromWide(const std::wstring &wide) {
    return Utf8ToCp1252(Utf8FromWideText(wide));
}

namespace toolkit {

namespace {
EngineCalls g_engineCalls;
} // namespace

const EngineCalls &Engine() {
    return g_engineCalls;
}

int Start(char **, const EngineCalls &engine) {
    g_engineCalls = engine;
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    if (!Register(kEngineClass, EngineProc, arrow) || !Register(kPanelClass, PanelProc, arrow) ||
        !Register(kLedClass, LedProc, arrow))
        return 0;
    g_engine = CreateWindowExW(0, kEngineClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!g_engine)
        return 0; // no window station to show a panel on
    g_windowThread = GetCurrentThreadId();
    g_started = true;
    return 1;
}

bool Started() {
    return g_started;
}

bool IsWindowThread() {
    return GetCurrentThreadId() == g_windowThread;
}

bool Post(std::function<void()> function) {
    auto *posted = new std::function<void()>(std::move(function));
    if (PostMessageW(g_engine, kRunMessage, 0, reinterpret_cast<LPARAM>(posted)))
        return true;
    delete posted; // the queue is full or the window gone: nothing will run it
    return false;
}

void BuildPanel(Panel &panel) {
    const PanelDef *def = panel.def;
    auto *native = KeepForTheProgramsLife<NativePanel>();
    native->color =
        RGB((def->background >> 16) & 0xFF, (def->background >> 8) & 0xFF, def->background & 0xFF);
    native->background = CreateSolidBrush(native->color);
    panel.native = native;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    native->window = CreateWindowExW(exStyle, kPanelClass, WideFromCp1252(def->title).c_str(),
                                     style, CW_USEDEFAULT, CW_USEDEFAULT, def->width, def->height,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(native->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&panel));
    // At the DPI of the monitor the window landed on.
    ScaleTo(panel, WindowDpi(native->window));
    SizeToPanel(panel, nullptr);
    // Made in reading order, which is the order Tab follows.
    for (Control *c : ReadingOrder(panel))
        BuildControl(panel, *c);
}

void SetTitle(Panel &panel, const char *cp1252) {
    SetWindowTextW(panel.native->window, WideFromCp1252(cp1252).c_str());
}

void ShowPanel(Panel &panel) {
    // The first key press goes somewhere: to the first control in reading
    // order the operator can use now.
    panel.native->focus = GetNextDlgTabItem(panel.native->window, nullptr, FALSE);
    ShowWindow(panel.native->window, SW_SHOW);
    UpdateWindow(panel.native->window);
}

void ShowBusy(bool busy) {
    if (busy == g_busy)
        return;
    g_busy = busy;
    POINT at;
    GetCursorPos(&at);
    HWND under = WindowFromPoint(at);
    for (const auto &p : toolkit::Engine().loadedPanels())
        if (under == p->native->window || IsChild(p->native->window, under))
            SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

Alarm *NewAlarm(std::function<void()> due) {
    auto *alarm = new Alarm;
    alarm->id = g_nextAlarm++;
    alarm->due = std::move(due);
    g_alarms[alarm->id] = alarm;
    return alarm;
}

void AlarmStart(Alarm *alarm, int ms) {
    alarm->active = true;
    SetTimer(g_engine, alarm->id, ms > 0 ? static_cast<UINT>(ms) : USER_TIMER_MINIMUM, nullptr);
}

void AlarmStop(Alarm *alarm) {
    alarm->active = false;
    KillTimer(g_engine, alarm->id);
}

bool AlarmActive(const Alarm *alarm) {
    return alarm->active;
}

bool AlarmsAvailable() {
    return g_engine != nullptr;
}

int RunLoop(const std::function<void()> &started) {
    Post(started);
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(msg.wParam);
        if (got < 0)
            return -1;
        if (!DialogKey(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (msg.message == WM_LBUTTONUP)
            ClickEnded();
    }
}

void ExitLoop(int code) {
    // A quit would close a message box as if the operator had answered it:
    // the loop ends once the box is answered.
    if (g_messagesShown > 0) {
        g_exitAfterMessage = true;
        g_exitCode = code;
        return;
    }
    PostThreadMessageW(g_windowThread, WM_QUIT, static_cast<WPARAM>(code), 0);
}

void ShowMessage(const char *title, const char *message) {
    const auto &panels = toolkit::Engine().loadedPanels();
    HWND owner = panels.empty() ? nullptr : panels.front()->native->window;
    ++g_messagesShown;
    MessageBoxW(owner, WideFromCp1252(message).c_str(), WideFromCp1252(title).c_str(),
                MB_OK | MB_ICONWARNING);
    --g_messagesShown;
    MSG quit;
    if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
        // Another program asked this one to end, and that closed the box.
        std::fprintf(stderr, "ovik3: a message closed unanswered as the program was ended: %s\n",
                     Cp1252ToUtf8(message).c_str());
    if (g_messagesShown == 0 && g_exitAfterMessage) {
        g_exitAfterMessage = false;
        ExitLoop(g_exitCode);
    }
}

} // namespace toolkit
} // namespace ui
