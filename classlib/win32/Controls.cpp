// The class library's controls and forms on the Win32 API.

#include "Fold.h"
#include "Win32Native.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>

namespace tarvik {

namespace {

constexpr const wchar_t* kFormClass = L"TarvikForm";
int g_nextId = 100; // below lie IDOK and IDCANCEL, which the dialog manager sends on its own

std::wstring TextOf(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), int(text.size()))));
    return text;
}

// "MS Sans Serif" at the design's pixel height at a density; the system maps it to what it has.
HFONT FontAt(const TFont& f, int dpi) {
    const std::wstring face = f.Name.empty() ? L"MS Shell Dlg" : Cp1251ToWide(f.Name);
    return CreateFontW(MulDiv(f.Height, dpi, 96), 0, 0, 0, f.Bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// A design is made at 96 dots an inch. At another density (a screen at 125 or 150 %, which a
// program without a manifest is told as it is) every font grows by the ratio of the densities,
// and every position and size by the ratio of the design font's text height then to its height
// at 96 (13 pixels on Windows), as the design's class library scaled its forms.
struct Scaling {
    int dpi = 96;
    int textHeight = 13, designTextHeight = 13;
};

int TextHeightOf(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return tm.tmHeight;
}

Scaling ScalingAt(int dpi) {
    Scaling s;
    s.dpi = dpi > 0 ? dpi : 96;
    if (s.dpi != 96) {
        s.designTextHeight = TextHeightOf(FontAt(TFont{}, 96));
        s.textHeight = TextHeightOf(FontAt(TFont{}, s.dpi));
    }
    return s;
}

std::optional<Scaling> g_scaling;

// The screen's density, taken once, when the first form is made.
const Scaling& TheScaling() {
    if (!g_scaling) {
        HDC dc = GetDC(nullptr);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
        g_scaling = ScalingAt(dpi);
    }
    return *g_scaling;
}

// A design's position or size in pixels at this screen's density.
int Scaled(int design) {
    const Scaling& s = TheScaling();
    return s.dpi == 96 ? design : MulDiv(design, s.textHeight, s.designTextHeight);
}

TRect Scaled(const TRect& b) {
    return {Scaled(b.Left), Scaled(b.Top), Scaled(b.Width), Scaled(b.Height)};
}

// Where a control that sizes itself by its font (a label, a closed combo box), `height` high
// now, stands so that its middle is where the design's middle is at this density. The font
// grows by the densities' ratio, places by the text heights' ratio, which runs ahead of it at
// the larger densities (at 192 dpi a label kept by its top stood well below its list).
int MiddleKept(int designTop, int designHeight, int height) {
    const Scaling& s = TheScaling();
    if (s.dpi == 96) return designTop;
    return MulDiv(2 * designTop + designHeight, s.textHeight, 2 * s.designTextHeight) - height / 2;
}

// Moves a control to `top` (its form's or group box's place) and keeps its bounds with it.
void MoveTo(TNative* n, int top) {
    n->bounds.Top = top;
    SetWindowPos(n->hwnd, nullptr, n->origin.x + n->bounds.Left, n->origin.y + top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The font a new control takes: its parent control's, else the form's.
HFONT FontAbove(const TControl* parent) {
    const TNative* p = parent->Native();
    if (p->font) return p->font;
    if (const TNative* form = NativeOf(p->host); form && form->font) return form->font;
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

COLORREF ColorRef(TColor c) {
    switch (c) {
    case clWindowText:
        return GetSysColor(COLOR_WINDOWTEXT);
    case clBtnText:
        return GetSysColor(COLOR_BTNTEXT);
    case clBtnFace:
        return GetSysColor(COLOR_BTNFACE);
    default:
        return static_cast<COLORREF>(c & 0xFFFFFF);
    }
}

TNative* Create(TNative::Kind kind, TControl* parent, const wchar_t* cls, DWORD style,
                DWORD exStyle, const TRect& design, std::string_view text) {
    const TRect b = Scaled(design);
    auto* n = new TNative();
    n->kind = kind;
    n->bounds = b;
    n->id = g_nextId++;
    TNative* p = parent->Native();
    // A group box's controls are its form's children, at its offset.
    n->host = p->kind == TNative::GroupBox ? p->host : p->hwnd;
    n->origin = p->kind == TNative::GroupBox
                    ? POINT{p->origin.x + p->bounds.Left, p->origin.y + p->bounds.Top}
                    : POINT{0, 0};
    n->color = p->color;
    n->hwnd =
        CreateWindowExW(exStyle, cls, Cp1251ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                        n->origin.x + b.Left, n->origin.y + b.Top, b.Width, b.Height, n->host,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(n->id)), Instance(), nullptr);
    SetWindowLongPtrW(n->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(n));
    SendMessageW(n->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontAbove(parent)), FALSE);
    return n;
}

// A label's size: its text drawn on one line in its font, mnemonic prefixes taken out; an empty
// label measures one blank.
void AutoSize(TNative* n) {
    std::wstring text = TextOf(n->hwnd);
    if (text.empty()) text = L" ";
    HDC dc = GetDC(n->hwnd);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(n->hwnd, WM_GETFONT, 0, 0)));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(n->hwnd, dc);
    n->bounds.Width = std::max<int>(r.right - r.left, 1);
    n->bounds.Height = r.bottom - r.top;
    SetWindowPos(n->hwnd, nullptr, 0, 0, n->bounds.Width, n->bounds.Height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TControl* ControlWithId(HWND form, int id) {
    for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TNative* n = NativeOf(child); n && n->id == id) return n->control;
    return nullptr;
}

void ClickId(HWND form, int id) {
    if (auto* button = dynamic_cast<TButton*>(ControlWithId(form, id)))
        if (IsWindowEnabled(HwndOf(button))) Guarded([button] { button->Click(); });
}

// A combo box entry's text; empty for no entry.
std::wstring ComboItemText(HWND combo, int index) {
    const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// An entry of a combo box with details: the entry as a plain box draws it and, in the opened
// list only, its detail after it, greyed.
void DrawComboItem(const DRAWITEMSTRUCT& d) {
    const bool selected = d.itemState & ODS_SELECTED;
    FillRect(d.hDC, &d.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (d.itemID != UINT(-1)) {
        const std::wstring text = ComboItemText(d.hwndItem, int(d.itemID));
        SetBkMode(d.hDC, TRANSPARENT);
        SetTextColor(d.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT r = d.rcItem;
        r.left += 2;
        DrawTextW(d.hDC, text.c_str(), int(text.size()), &r,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        const TNative* n = NativeOf(d.hwndItem);
        if (!(d.itemState & ODS_COMBOBOXEDIT) && n && d.itemID < n->details.size() &&
            !n->details[d.itemID].empty()) {
            SIZE size{};
            GetTextExtentPoint32W(d.hDC, (text + L"    ").c_str(), int(text.size() + 4), &size);
            r.left += size.cx;
            if (!selected) SetTextColor(d.hDC, GetSysColor(COLOR_GRAYTEXT));
            const std::wstring& detail = n->details[d.itemID];
            DrawTextW(d.hDC, detail.c_str(), int(detail.size()), &r,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
    }
    if (d.itemState & ODS_FOCUS) DrawFocusRect(d.hDC, &d.rcItem);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TNative* n = NativeOf(hwnd);
    auto* form = n ? static_cast<TForm*>(n->control) : nullptr;
    switch (msg) {
    case WM_COMMAND: {
        if (!form) break;
        const int id = LOWORD(wp);
        // Enter with no button focused, and Esc, come as IDOK and IDCANCEL: the default and the
        // cancel button take them where the form has them; otherwise they do nothing.
        if (id == IDOK && HIWORD(wp) == BN_CLICKED) {
            // Enter presses the focused button, else the default button.
            HWND focus = GetFocus();
            TNative* f = focus && IsChild(hwnd, focus) ? NativeOf(focus) : nullptr;
            if (f && f->kind == TNative::Button)
                ClickId(hwnd, f->id);
            else if (n->defaultId)
                ClickId(hwnd, n->defaultId);
            return 0;
        }
        if (id == IDCANCEL) {
            if (n->cancelId) ClickId(hwnd, n->cancelId);
            return 0;
        }
        TControl* c = ControlWithId(hwnd, id);
        if (HIWORD(wp) == BN_CLICKED && dynamic_cast<TButton*>(c)) {
            ClickId(hwnd, id);
            return 0;
        }
        if (HIWORD(wp) == CBN_SELCHANGE)
            if (auto* combo = dynamic_cast<TComboBox*>(c))
                Guarded([combo] {
                    if (combo->OnChange) combo->OnChange(combo);
                });
        return 0;
    }
    case WM_MEASUREITEM: {
        // Sent while a drawn combo box is made; its heights are set right after.
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (m->CtlType != ODT_COMBOBOX) break;
        m->itemHeight = static_cast<UINT>(Scaled(13));
        return TRUE;
    }
    case WM_DRAWITEM: {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (d->CtlType != ODT_COMBOBOX) break;
        DrawComboItem(*d);
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        // Tab and Shift+Tab, sent by the dialog manager: the next or previous control in tab
        // order that takes the focus, from the focused one or, when the form itself holds the
        // focus, from the first.
        HWND focus = GetFocus();
        HWND to =
            LOWORD(lp)
                ? reinterpret_cast<HWND>(wp)
                : GetNextDlgTabItem(hwnd, focus && IsChild(hwnd, focus) ? focus : nullptr, wp != 0);
        if (to) SetFocus(to);
        return 0;
    }
    case DM_GETDEFID:
        return n && n->defaultId ? MAKELRESULT(n->defaultId, DC_HASDEFID) : 0;
    case WM_CTLCOLORSTATIC: {
        // Labels and group boxes: their own text colour on the form's button face.
        auto* c = NativeOf(reinterpret_cast<HWND>(lp));
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, ColorRef(c ? c->color : clWindowText));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
        if (!n) break;
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND f = GetFocus();
            if (f && IsChild(hwnd, f)) n->focus = f;
        } else {
            // The first control in tab order that takes the focus, or the one that had it.
            HWND to = n->focus && IsWindowEnabled(n->focus)
                          ? n->focus
                          : GetNextDlgTabItem(hwnd, nullptr, FALSE);
            if (to && IsWindowEnabled(to))
                SetFocus(to);
            else
                SetFocus(hwnd);
        }
        return 0;
    case WM_CLOSE:
        if (form && n->modal) {
            form->SetModalResult(mrCancel);
            return 0;
        }
        // The main form's closing ends the program; it is destroyed with the application.
        ShowWindow(hwnd, SW_HIDE);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterFormClass() {
    static bool done = false;
    if (done) return;
    done = true;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(Instance(), L"MAINICON");
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);
}

HFONT FontFor(const TFont& f) {
    return FontAt(f, TheScaling().dpi);
}

} // namespace

void UseScreenDensity(int dpi) {
    g_scaling = ScalingAt(dpi);
}

// --- TControl

TControl::TControl(TNative* native, TControl* parent) : native_(native) {
    native_->control = this;
    if (parent) parent->owned_.emplace_back(this);
}

TControl::~TControl() {
    while (!owned_.empty())
        owned_.pop_back();
    if (native_->hwnd) DestroyWindow(native_->hwnd);
    if (native_->font) DeleteObject(native_->font);
    delete native_;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    const TRect b = Scaled(TRect{left, top, width, height});
    native_->bounds = b;
    SetWindowPos(native_->hwnd, nullptr, native_->origin.x + b.Left, native_->origin.y + b.Top,
                 b.Width, b.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

TRect TControl::BoundsRect() const {
    return native_->bounds;
}

bool TControl::Enabled() const {
    return IsWindowEnabled(native_->hwnd);
}

void TControl::SetEnabled(bool enabled) {
    if (!enabled && GetFocus() == native_->hwnd) SetFocus(GetAncestor(native_->hwnd, GA_ROOT));
    EnableWindow(native_->hwnd, enabled);
}

bool TControl::Focused() const {
    return GetFocus() == native_->hwnd;
}

void TControl::SetFont(const TFont& font) {
    if (native_->font) DeleteObject(native_->font);
    native_->font = FontFor(font);
    native_->color = font.Color;
    SendMessageW(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font), TRUE);
    if (native_->kind == TNative::Label) AutoSize(native_);
}

// --- the controls

TLabel::TLabel(TControl* parent, int left, int top, std::string_view caption)
    : TControl(Create(TNative::Label, parent, L"STATIC", SS_LEFT, 0, {left, top, 1, 1}, {}),
               parent) {
    SetCaption(caption);
    // (a line of the design font is 13 high at 96 dpi)
    MoveTo(Native(), MiddleKept(top, 13, Native()->bounds.Height));
}

void TLabel::SetCaption(std::string_view caption) {
    caption_ = caption;
    // No SS_NOPREFIX: "&" is a mnemonic prefix, as in every label.
    SetWindowTextW(Native()->hwnd, Cp1251ToWide(caption_).c_str());
    AutoSize(Native());
    InvalidateRect(Native()->hwnd, nullptr, TRUE);
}

TButton::TButton(TControl* parent, std::string_view caption, const TRect& b)
    : TControl(
          Create(TNative::Button, parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, b, caption),
          parent) {}

void TButton::Click() {
    if (OnClick) OnClick(this);
    if (ModalResult == mrNone) return;
    HWND form = GetAncestor(Native()->hwnd, GA_ROOT);
    if (TNative* f = NativeOf(form)) static_cast<TForm*>(f->control)->SetModalResult(ModalResult);
}

void TButton::SetDefault(bool value) {
    TNative* f = NativeOf(Native()->host);
    if (f) f->defaultId = value ? Native()->id : 0;
    SendMessageW(Native()->hwnd, BM_SETSTYLE, value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::SetCancel(bool value) {
    if (TNative* f = NativeOf(Native()->host)) f->cancelId = value ? Native()->id : 0;
}

TEdit::TEdit(TControl* parent, const TRect& b)
    : TControl(Create(TNative::Edit, parent, L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP,
                      WS_EX_CLIENTEDGE, b, {}),
               parent) {}

std::optional<std::string> TEdit::Text() const {
    return WideToCp1251(TextOf(Native()->hwnd));
}

void TEdit::SetText(std::string_view text) {
    SetWindowTextW(Native()->hwnd, Cp1251ToWide(text).c_str());
}

TGroupBox::TGroupBox(TControl* parent, const TRect& b, std::string_view caption)
    : TControl(Create(TNative::GroupBox, parent, L"BUTTON", BS_GROUPBOX, 0, b, caption), parent) {}

TStatusBar::TStatusBar(TControl* parent, const TRect& b, std::string_view panelText)
    : TControl(Create(TNative::StatusBar, parent, STATUSCLASSNAMEW, CCS_BOTTOM, 0, b, {}), parent) {
    // One panel; the last panel reaches the right edge whatever width it is given.
    int parts[] = {-1};
    SendMessageW(Native()->hwnd, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
    SendMessageW(Native()->hwnd, SB_SETTEXTW, 0,
                 reinterpret_cast<LPARAM>(Cp1251ToWide(panelText).c_str()));
    // The system's status-bar font, not the form's.
    SendMessageW(Native()->hwnd, WM_SETFONT, 0, TRUE);
}

TComboBox::TComboBox(TControl* parent, const TRect& b, bool withDetails)
    : TControl(Create(TNative::ComboBox, parent, L"COMBOBOX",
                      CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP |
                          (withDetails ? CBS_OWNERDRAWFIXED | CBS_HASSTRINGS : 0),
                      0, b, {}),
               parent) {
    HWND hwnd = Native()->hwnd;
    if (withDetails) {
        // Drawn by the form: the entries as high as a plain box's, in the box's font.
        Native()->withDetails = true;
        HDC dc = GetDC(hwnd);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        SendMessageW(hwnd, CB_SETITEMHEIGHT, WPARAM(-1), tm.tmHeight + 2);
        SendMessageW(hwnd, CB_SETITEMHEIGHT, 0, tm.tmHeight);
    }
    // The window's height is the closed box and its list together: room for 8 entries.
    const int item = int(SendMessageW(hwnd, CB_GETITEMHEIGHT, 0, 0));
    SetWindowPos(Native()->hwnd, nullptr, 0, 0, Scaled(b.Width), Scaled(b.Height) + 8 * item + 2,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(hwnd, &info))
        MoveTo(Native(), MiddleKept(b.Top, b.Height, info.rcItem.bottom + info.rcItem.top));
}

void TComboBox::SetItems(const std::vector<std::string>& items,
                         const std::vector<std::string>& details) {
    TNative* n = Native();
    SendMessageW(n->hwnd, CB_RESETCONTENT, 0, 0);
    n->details.clear();
    for (const auto& item : items)
        SendMessageW(n->hwnd, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Cp1251ToWide(item).c_str()));
    if (!n->withDetails) return;
    for (std::size_t i = 0; i < items.size(); ++i)
        n->details.push_back(i < details.size() ? Cp1251ToWide(details[i]) : std::wstring());
    // The opened list is as wide as its widest entry with its detail.
    HDC dc = GetDC(n->hwnd);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(n->hwnd, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::wstring line = Cp1251ToWide(items[i]);
        if (!n->details[i].empty()) line += L"    " + n->details[i];
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &size);
        widest = std::max(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(n->hwnd, dc);
    SendMessageW(n->hwnd, CB_SETDROPPEDWIDTH, WPARAM(widest + 8 + GetSystemMetrics(SM_CXVSCROLL)),
                 0);
}

int TComboBox::ItemCount() const {
    return int(SendMessageW(Native()->hwnd, CB_GETCOUNT, 0, 0));
}

std::string TComboBox::Item(int index) const {
    return WideToCp1251(ComboItemText(Native()->hwnd, index)).value_or(std::string());
}

int TComboBox::IndexOf(std::string_view text) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (text::SameFolded(Item(i), text)) return i;
    return -1;
}

int TComboBox::ItemIndex() const {
    return int(SendMessageW(Native()->hwnd, CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
    // CB_SETCURSEL sends no CBN_SELCHANGE: OnChange is the user's alone.
    SendMessageW(Native()->hwnd, CB_SETCURSEL, WPARAM(index), 0);
}

// --- TForm

namespace {
TNative* CreateForm(TFormBorderStyle border, int designWidth, int designHeight) {
    const int width = Scaled(designWidth), height = Scaled(designHeight);
    RegisterFormClass();
    auto* n = new TNative();
    n->kind = TNative::Form;
    const DWORD style = border == bsSingle
                            ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
                            : WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = border == bsDialog ? WS_EX_DLGMODALFRAME : 0;
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    n->hwnd = CreateWindowExW(exStyle, kFormClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, ApplicationWindow(), nullptr,
                              Instance(), nullptr);
    n->host = n->hwnd;
    n->bounds = {0, 0, width, height};
    SetWindowLongPtrW(n->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(n));
    return n;
}
} // namespace

TForm::TForm(TFormBorderStyle border, int clientWidth, int clientHeight)
    : TControl(CreateForm(border, clientWidth, clientHeight), nullptr) {
    SetFont(TFont{});
}

std::string TForm::Caption() const {
    return WideToCp1251(TextOf(Native()->hwnd)).value_or(std::string());
}

void TForm::SetCaption(std::string_view caption) {
    SetWindowTextW(Native()->hwnd, Cp1251ToWide(caption).c_str());
}

void TForm::SetPosition(int left, int top) {
    SetWindowPos(Native()->hwnd, nullptr, left, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CenterOnScreen() {
    RECT r{};
    GetWindowRect(Native()->hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetPosition((GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
}

void TForm::SetColor(TColor) {
    // The window class paints the button face, the only colour a form of ours has.
}

void TForm::Show() {
    ShowWindow(Native()->hwnd, SW_SHOW);
    SetForegroundWindow(Native()->hwnd);
}

TModalResult TForm::ShowModal() {
    TNative* n = Native();
    modalResult_ = mrNone;
    n->modal = true;
    HWND previous = GetActiveWindow();
    const auto disabled = DisableTaskWindows(n->hwnd);
    ShowWindow(n->hwnd, SW_SHOW);
    SetForegroundWindow(n->hwnd);
    MSG msg;
    while (modalResult_ == mrNone) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            PostQuitMessage(int(msg.wParam)); // for the loop outside
            modalResult_ = mrCancel;
            break;
        }
        DispatchOne(msg);
    }
    // The window that was active gets the keyboard back before this one goes.
    EnableTaskWindows(disabled);
    if (previous && IsWindow(previous)) SetActiveWindow(previous);
    ShowWindow(n->hwnd, SW_HIDE);
    n->modal = false;
    return modalResult_;
}

void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    if (Native()->modal && result != mrNone) PostMessageW(Native()->hwnd, WM_NULL, 0, 0);
}

} // namespace tarvik
