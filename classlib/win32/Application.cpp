// The application object, the message loop, the boxes and the click on the Win32 API.

#include "Unicode.h"
#include "Win32Native.h"

#include <algorithm>

namespace tarvik {

void InstallWin32Layer();

namespace {

constexpr const wchar_t* kApplicationClass = L"TApplication";
constexpr const wchar_t* kMessageClass = L"TMessageForm";
HWND g_applicationWindow = nullptr;

// Failures that leave a handler arrive here, on the user-interface thread.
void ToErrorBox(std::exception_ptr failure) {
    if (Application) Application->ShowException(failure);
}

std::wstring TitleText() {
    return Application ? Cp1251ToWide(Application->Title()) : L"tarvik";
}

LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The application's own window is no window to close; the main form ends the program.
    if (msg == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The information dialog's window: its one button closes it, as do Enter, Esc and the close box.
LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) DestroyWindow(hwnd);
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void RegisterClasses() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(Instance(), L"MAINICON");
    wc.lpfnWndProc = ApplicationProc;
    wc.lpszClassName = kApplicationClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = MessageProc;
    wc.lpszClassName = kMessageClass;
    wc.hIcon = nullptr;
    RegisterClassExW(&wc);
}

} // namespace

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

HWND ApplicationWindow() {
    return g_applicationWindow;
}

namespace {

using TaskWindows = std::pair<std::vector<HWND>, HWND>;

// A plain function, not a lambda: 32-bit Windows calls it as stdcall.
BOOL CALLBACK DisableTaskWindow(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<TaskWindows*>(lp);
    if (hwnd != s->second && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        EnableWindow(hwnd, FALSE);
        s->first.push_back(hwnd);
    }
    return TRUE;
}

} // namespace

std::vector<HWND> DisableTaskWindows(HWND except) {
    TaskWindows state{{}, except};
    EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&state));
    return state.first;
}

void EnableTaskWindows(const std::vector<HWND>& windows) {
    for (HWND hwnd : windows)
        if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
}

void DispatchOne(MSG& msg) {
    // Tab, Enter and Esc in a form or in the information dialog, as in a dialog box.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && root != g_applicationWindow && IsDialogMessageW(root, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void ShowErrorBox(std::string_view message) {
    if (HWND capture = GetCapture()) SendMessageW(capture, WM_CANCELMODE, 0, 0);
    HWND active = GetActiveWindow();
    HWND focus = GetFocus();
    const auto disabled = DisableTaskWindows(nullptr);
    MessageBoxW(g_applicationWindow, Cp1251ToWide(message).c_str(), TitleText().c_str(),
                MB_OK | MB_ICONSTOP);
    EnableTaskWindows(disabled);
    if (active) SetActiveWindow(active);
    if (focus) SetFocus(focus);
}

void ShowMessage(std::string_view message) {
    // Drawn by the class library, not the system's message box: the message in the message
    // box font, wrapped at half the screen's width, and one OK button, with margins in dialog
    // units of that font.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE letters{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                          &letters);
    const int baseX = (letters.cx / 26 + 1) / 2, baseY = tm.tmHeight;
    auto dlx = [&](int units) { return MulDiv(units, baseX, 4); };
    auto dly = [&](int units) { return MulDiv(units, baseY, 8); };
    const std::wstring text = Cp1251ToWide(message);
    RECT textRect{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SIZE okSize{};
    GetTextExtentPoint32W(dc, L"OK", 2, &okSize);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);

    const int buttonWidth = std::max<int>(dlx(50), okSize.cx + dlx(8));
    const int buttonHeight = dly(14);
    const int clientWidth = std::max<int>(textRect.right, buttonWidth) + 2 * dlx(8);
    const int clientHeight = textRect.bottom + dly(10) + buttonHeight + 2 * dly(8);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    HWND owner = GetActiveWindow() ? GetActiveWindow() : g_applicationWindow;
    HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, kMessageClass, TitleText().c_str(), style,
                                  (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, owner, nullptr,
                                  Instance(), nullptr);
    // The label gets some of the right margin besides the text's measure: Wine draws static
    // text a few pixels wider than it measures it, and the last word would wrap out of sight.
    HWND label = CreateWindowExW(
        0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, dlx(8), dly(8),
        textRect.right + dlx(6), textRect.bottom, dialog, nullptr, Instance(), nullptr);
    HWND ok =
        CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        (clientWidth - buttonWidth) / 2, dly(8) + textRect.bottom + dly(10),
                        buttonWidth, buttonHeight, dialog,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), Instance(), nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const auto disabled = DisableTaskWindows(dialog);
    HWND focus = GetFocus();
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(ok);
    MSG msg;
    while (IsWindow(dialog) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Esc closes the box itself: the dialog manager's IDCANCEL for it is not given on every
        // Windows to a window that is not of the dialog class.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE &&
            GetAncestor(msg.hwnd, GA_ROOT) == dialog) {
            DestroyWindow(dialog);
            continue;
        }
        DispatchOne(msg);
    }
    if (msg.message == WM_QUIT) PostQuitMessage(int(msg.wParam));
    EnableTaskWindows(disabled);
    if (owner) SetActiveWindow(owner);
    if (focus && IsWindow(focus)) SetFocus(focus);
    DeleteObject(font);
}

void Beep() {
    ::Beep(1000, 100);
}

struct TApplication::Platform {};

TApplication::TApplication(int&, char**) {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    // The title in Unicode as the file system names the program, then in the program's texts.
    const std::wstring fileName(path);
    const std::string title = TitleFromExecutable(text::WideToUtf8(fileName));
    title_ = text::Utf8ToCp1251(title).value_or(std::string("tarvik"));
    RegisterClasses();
    // The application's own window: owner of every form, its title on the taskbar button.
    g_applicationWindow =
        CreateWindowExW(0, kApplicationClass, Cp1251ToWide(title_).c_str(),
                        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                        nullptr, nullptr, Instance(), nullptr);
    InstallWin32Layer();
    Application = this;
    SetExceptionHandler(ToErrorBox);
}

TApplication::~TApplication() {
    SetExceptionHandler(nullptr);
    // The window goes first; it closes the port on its way.
    delete mainForm_;
    if (g_applicationWindow) DestroyWindow(g_applicationWindow);
    g_applicationWindow = nullptr;
    Application = nullptr;
}

void TApplication::Run() {
    if (!mainForm_) return;
    // The show command the system gave the process: maximised (3) even though the frame offers
    // no maximising, minimised without activation (7), otherwise normal at its place.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const int show = startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : SW_SHOWNORMAL;
    HWND main = HwndOf(mainForm_);
    ShowWindow(g_applicationWindow, SW_SHOWNOACTIVATE);
    if (show == SW_SHOWMAXIMIZED) {
        ShowWindow(main, SW_SHOWMAXIMIZED);
    } else if (show == SW_SHOWMINNOACTIVE || show == SW_SHOWMINIMIZED || show == SW_MINIMIZE) {
        ShowWindow(main, SW_SHOWMINNOACTIVE);
    } else {
        mainForm_->Show();
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchOne(msg);
}

} // namespace tarvik
