// The Windows widgets the controls are made of, beyond what Windows gives:
// fields that centre their text, the numeric field's keys, the wheel only
// with the focus, pictures at the panel's DPI, and the LED.
#include "platform/ui/toolkit.h"
#include "platform/ui/win32/native_win32.h"

#include <commctrl.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui {

bool IsStatic(HWND window) {
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    return lstrcmpiW(name, WC_STATICW) == 0;
}

namespace {

// Text in a field sits at the top of its box in Windows; the Qt panel centres
// it. A field's box is shrunk around its text: the room above and below
// becomes frame (painted as the field's background, answering the mouse as
// the field), so the control draws its text in the middle.
int TextHeight(HWND window, int width) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    if (text.empty())
        text = L"0";
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    RECT r = {0, 0, width, 0};
    const bool wraps = IsStatic(window);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.bottom - r.top;
}

bool CentringText(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC original,
                  LRESULT *result) {
    switch (message) {
    case WM_NCCALCSIZE: {
        *result = CallWindowProcW(original, window, message, wParam, lParam);
        RECT *client = reinterpret_cast<RECT *>(lParam); // first in both forms
        const int spare =
            client->bottom - client->top - TextHeight(window, client->right - client->left);
        if (spare > 1) {
            client->top += spare / 2;
            client->bottom -= spare - spare / 2;
        }
        return true;
    }
    case WM_NCPAINT: {
        *result = CallWindowProcW(original, window, message, wParam, lParam);
        RECT frame, client;
        GetWindowRect(window, &frame);
        GetClientRect(window, &client);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT *>(&client), 2);
        OffsetRect(&client, -frame.left, -frame.top);
        OffsetRect(&frame, -frame.left, -frame.top);
        InflateRect(&frame, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
        HDC dc = GetWindowDC(window);
        ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
        // The brush the panel gives the field, as for its own background.
        const bool edit = !IsStatic(window) && IsWindowEnabled(window) &&
                          !(GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY);
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(GetParent(window), edit ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                         reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
        FillRect(dc, &frame, brush ? brush : GetSysColorBrush(COLOR_WINDOW));
        ReleaseDC(window, dc);
        return true;
    }
    case WM_NCHITTEST: {
        *result = CallWindowProcW(original, window, message, wParam, lParam);
        if (*result == HTNOWHERE || *result == HTBORDER)
            *result = HTCLIENT;
        return true;
    }
    case WM_SETTEXT:
        if (!IsStatic(window))
            return false; // an edit keeps its one line
        [[fallthrough]];
    case WM_SETFONT:
        // Another number of lines, or another font: the box is measured again.
        *result = CallWindowProcW(original, window, message, wParam, lParam);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return true;
    default:
        return false;
    }
}

// What the text takes, wrapped at the width, in a font.
SIZE WrappedSize(HWND window, HFONT font, const std::wstring &text, int width) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// A field that wraps its text (the error display: a message and its reason)
// takes the panel's font where the text fits its box, and otherwise the
// largest smaller one, down to two thirds, in which it fits: nothing is cut
// at any DPI. The font it was given is kept as "ovik3.font", a smaller one
// made here as "ovik3.fitted".
void FitFont(HWND window, WNDPROC original) {
    auto base = reinterpret_cast<HFONT>(GetPropW(window, L"ovik3.font"));
    if (!base)
        return;
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    RECT box;
    GetWindowRect(window, &box);
    const int width = box.right - box.left - 2 * GetSystemMetrics(SM_CXEDGE);
    const int height = box.bottom - box.top - 2 * GetSystemMetrics(SM_CYEDGE);
    LOGFONTW font;
    if (width <= 0 || GetObjectW(base, sizeof font, &font) != sizeof font)
        return;
    const int full = std::abs(font.lfHeight);
    HFONT chosen = base;
    for (int h = full; h >= full * 2 / 3 && h > 0; --h) {
        HFONT candidate = base;
        if (h != full) {
            font.lfHeight = font.lfHeight < 0 ? -h : h;
            candidate = CreateFontIndirectW(&font);
        }
        if (chosen != base)
            DeleteObject(chosen); // a smaller one that did not fit either
        chosen = candidate;
        const SIZE need = WrappedSize(window, chosen, text, width);
        if (need.cy <= height && need.cx <= width)
            break;
    }
    auto fitted = reinterpret_cast<HFONT>(GetPropW(window, L"ovik3.fitted"));
    const auto current = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW now;
    if (chosen == current ||
        (chosen != base && current == fitted && GetObjectW(current, sizeof now, &now) &&
         now.lfHeight == font.lfHeight)) {
        if (chosen != current)
            DeleteObject(chosen); // the same size as shown
        return;
    }
    CallWindowProcW(original, window, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (fitted)
        DeleteObject(fitted);
    if (chosen != base)
        SetPropW(window, L"ovik3.fitted", chosen);
    else
        RemovePropW(window, L"ovik3.fitted");
}

} // namespace

LRESULT CALLBACK CentredTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(window, L"ovik3.proc"));
    if (message == WM_SETFONT)
        SetPropW(window, L"ovik3.font", reinterpret_cast<HANDLE>(wParam));
    LRESULT result = 0;
    if (!CentringText(window, message, wParam, lParam, original, &result))
        result = CallWindowProcW(original, window, message, wParam, lParam);
    if (message == WM_SETTEXT || message == WM_SETFONT || message == WM_SIZE)
        FitFont(window, original);
    return result;
}

LRESULT CALLBACK NumberFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(window, L"ovik3.proc"));
    auto *panel = reinterpret_cast<Panel *>(GetPropW(window, L"ovik3.panel"));
    Control *c = panel ? ControlOf(*panel, GetDlgCtrlID(window)) : nullptr;
    LRESULT result = 0;
    if (CentringText(window, message, wParam, lParam, original, &result))
        return result;
    if (c) {
        if (message == WM_GETDLGCODE && (wParam == VK_RETURN || wParam == VK_ESCAPE))
            return DLGC_WANTALLKEYS | CallWindowProcW(original, window, message, wParam, lParam);
        if (message == WM_KEYDOWN && wParam == VK_RETURN) {
            TakeTyped(*panel, *c, true);
            SendMessageW(window, EM_SETSEL, 0, -1);
            return 0;
        }
        if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
            // The typing undone: the value the program gave meanwhile, or the one before.
            ShowNumber(*c, c->native->aside.value_or(c->native->value));
            SendMessageW(window, EM_SETSEL, 0, -1);
            return 0;
        }
        if (message == WM_CHAR && (wParam == L'\r' || wParam == L'\n' || wParam == 27))
            return 0; // no beep
        // What changes the text: a character, Backspace, a paste or a cut
        // (Ctrl+V, Ctrl+X, Ctrl+Z), Delete.
        if ((message == WM_CHAR && (wParam >= 0x20 || wParam == 0x08 || wParam == 0x16 ||
                                    wParam == 0x18 || wParam == 0x1A)) ||
            message == WM_PASTE || message == WM_CUT || message == WM_CLEAR || message == WM_UNDO ||
            (message == WM_KEYDOWN && wParam == VK_DELETE))
            c->native->typing = true;
        // Only a move to another control of the panel commits: leaving the
        // window is no commit, the typed text waits for the operator.
        const HWND to = reinterpret_cast<HWND>(wParam);
        if (message == WM_KILLFOCUS && to && IsChild(panel->native->window, to))
            TakeTyped(*panel, *c, false);
        if (message == WM_MOUSEWHEEL && GetFocus() != window)
            return 0;
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

LRESULT CALLBACK TextFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(window, L"ovik3.proc"));
    auto *panel = reinterpret_cast<Panel *>(GetPropW(window, L"ovik3.panel"));
    Control *c = panel ? ControlOf(*panel, GetDlgCtrlID(window)) : nullptr;
    if (c) {
        if (message == WM_GETDLGCODE && wParam == VK_RETURN)
            return DLGC_WANTALLKEYS | CallWindowProcW(original, window, message, wParam, lParam);
        if (message == WM_KEYDOWN && wParam == VK_RETURN) {
            toolkit::Engine().commitShown(panel->handle, c->def->id);
            return 0;
        }
        if (message == WM_CHAR && (wParam == L'\r' || wParam == L'\n'))
            return 0; // no beep
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

namespace {

// The wheel reaches a slide or ring only while it has the focus: one turned
// while scrolling past the panel must not change the polarity or the port.
LRESULT CALLBACK WheelWithFocusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto original = reinterpret_cast<WNDPROC>(GetPropW(window, L"ovik3.proc"));
    if (message == WM_MOUSEWHEEL && GetFocus() != window)
        return 0;
    return CallWindowProcW(original, window, message, wParam, lParam);
}

} // namespace

void WheelOnlyWithFocus(HWND window) {
    SetPropW(window, L"ovik3.proc",
             reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                 window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WheelWithFocusProc))));
}

namespace {

HBITMAP NewBitmap(int width, int height, DWORD **pixels) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *pixels = static_cast<DWORD *>(bits);
    return bitmap;
}

// The XPM image at its own size.
HBITMAP BitmapOf(const char *const *xpm, COLORREF background, int *widthOut, int *heightOut) {
    int width = 0, height = 0, colors = 0, perPixel = 0;
    if (!xpm || std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colors, &perPixel) != 4 ||
        width <= 0 || height <= 0 || perPixel != 1)
        return nullptr;
    DWORD palette[256] = {};
    for (int i = 0; i < colors; ++i) {
        const char *line = xpm[1 + i];
        const unsigned char key = static_cast<unsigned char>(line[0]);
        const char *hash = std::strchr(line, '#');
        COLORREF rgb = background;
        if (hash) {
            const unsigned long value = std::strtoul(hash + 1, nullptr, 16);
            rgb = RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        }
        palette[key] = (GetRValue(rgb) << 16) | (GetGValue(rgb) << 8) | GetBValue(rgb);
    }
    DWORD *pixels = nullptr;
    HBITMAP bitmap = NewBitmap(width, height, &pixels);
    if (!bitmap)
        return nullptr;
    *widthOut = width;
    *heightOut = height;
    for (int y = 0; y < height; ++y) {
        const char *row = xpm[1 + colors + y];
        for (int x = 0; x < width && row[x]; ++x)
            pixels[y * width + x] = palette[static_cast<unsigned char>(row[x])];
    }
    return bitmap;
}

} // namespace

// A 32-bit picture of an XPM image at the panel's DPI; transparent pixels take
// the panel's colour. Whole multiples keep the pixels sharp, other sizes are smoothed.
HBITMAP ScaledBitmapOf(const char *const *xpm, const Panel &panel) {
    int w = 0, h = 0;
    DWORD *pixels = nullptr;
    HBITMAP original = BitmapOf(xpm, panel.native->color, &w, &h);
    if (!original)
        return nullptr;
    const int width = Scaled(panel, w), height = Scaled(panel, h);
    if (w == width && h == height)
        return original;
    HBITMAP scaled = NewBitmap(width, height, &pixels);
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HGDIOBJ oldFrom = SelectObject(from, original), oldTo = SelectObject(to, scaled);
    SetStretchBltMode(to, width % w == 0 && height % h == 0 ? COLORONCOLOR : HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, 0, 0, width, height, from, 0, 0, w, h, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    DeleteObject(original);
    return scaled;
}

void PaintLed(HWND window, const NativeControl &led) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT r;
    GetClientRect(window, &r);
    HWND panel = GetParent(window);
    SendMessageW(panel, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const bool enabled = IsWindowEnabled(window) != 0;
    COLORREF fill = !enabled ? RGB(150, 150, 150)
                    : led.on ? led.onColor
                             : RGB(GetRValue(led.onColor) * 2 / 7, GetGValue(led.onColor) * 2 / 7,
                                   GetBValue(led.onColor) * 2 / 7);
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(80, 80, 80));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Ellipse(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
    if (enabled && led.on) {
        // A shine towards the top left.
        auto lighter = [](int v) { return v + (255 - v) / 2; };
        HBRUSH shine = CreateSolidBrush(
            RGB(lighter(GetRValue(fill)), lighter(GetGValue(fill)), lighter(GetBValue(fill))));
        SelectObject(dc, shine);
        SelectObject(dc, GetStockObject(NULL_PEN));
        const int w = r.right - r.left, h = r.bottom - r.top;
        Ellipse(dc, r.left + w / 4, r.top + h / 4, r.left + w / 2 + 1, r.top + h / 2 + 1);
        SelectObject(dc, brush);
        DeleteObject(shine);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    EndPaint(window, &paint);
}

} // namespace ui
