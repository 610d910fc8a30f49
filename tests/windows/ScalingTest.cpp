// The forms at another screen density, under Wine on a display (tests/windows/scaling.sh): the
// main window and the Setup dialog made at 144 dpi and read back from their windows.

#include "ComPort.h"
#include "ComSetup.h"
#include "Unit1.h"
#include "Win32Native.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvik;

// The forms at 144 dpi (150 %): every font by 144/96, every position and size by the design
// font's text height there against its height at 96. Read back from the windows themselves.
namespace scaling {

std::vector<HWND> g_children;
BOOL CALLBACK Collect(HWND child, LPARAM) {
    g_children.push_back(child);
    return TRUE;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = L"";
    GetClassNameW(hwnd, name, 64);
    return name;
}

RECT RectIn(HWND hwnd, HWND form) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// No two controls overlap (a control inside a group box lies wholly inside it), and every text
// of a label or a button fits its control on one line in the control's own font.
void CheckLaidOut(HWND form) {
    g_children.clear();
    EnumChildWindows(form, Collect, 0);
    ASSERT_GT(g_children.size(), 3u);
    for (HWND a : g_children) {
        const RECT ra = RectIn(a, form);
        const bool aGroup =
            (GetWindowLongW(a, GWL_STYLE) & 0xF) == BS_GROUPBOX && ClassOf(a) == L"Button";
        for (HWND b : g_children) {
            if (a == b) continue;
            const RECT rb = RectIn(b, form);
            RECT both{};
            if (!IntersectRect(&both, &ra, &rb)) continue;
            if (aGroup && Inside(rb, ra)) continue;
            const bool bGroup =
                (GetWindowLongW(b, GWL_STYLE) & 0xF) == BS_GROUPBOX && ClassOf(b) == L"Button";
            if (bGroup && Inside(ra, rb)) continue;
            // a closed combo box's window holds its list too: only its closed part counts
            if (ClassOf(a) == L"ComboBox" || ClassOf(b) == L"ComboBox") {
                COMBOBOXINFO info{};
                info.cbSize = sizeof info;
                const HWND combo = ClassOf(a) == L"ComboBox" ? a : b;
                GetComboBoxInfo(combo, &info);
                RECT closed = RectIn(combo, form);
                closed.bottom = closed.top + (info.rcItem.bottom + info.rcItem.top);
                const RECT other = RectIn(combo == a ? b : a, form);
                if (!IntersectRect(&both, &closed, &other)) continue;
            }
            ADD_FAILURE() << "overlap: " << std::string(ClassOf(a).begin(), ClassOf(a).end())
                          << " and " << std::string(ClassOf(b).begin(), ClassOf(b).end());
        }
        const std::wstring cls = ClassOf(a);
        if (cls != L"Static" && !(cls == L"Button" && !aGroup)) continue;
        wchar_t text[256] = L"";
        const int n = GetWindowTextW(a, text, 256);
        if (n == 0) continue;
        HDC dc = GetDC(a);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(a, WM_GETFONT, 0, 0)));
        RECT need{0, 0, 0, 0};
        DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(a, dc);
        RECT client{};
        GetClientRect(a, &client);
        const int border = cls == L"Button" ? 4 : 0;
        EXPECT_LE(need.right, client.right - border) << "cut: " << std::string(text, text + n);
        EXPECT_LE(need.bottom, client.bottom) << "cut: " << std::string(text, text + n);
    }
}

} // namespace scaling

TEST(Scaling, At144DpiNoControlOverlapsAnotherAndEveryTextShowsWhole) {
    UseScreenDensity(144);
    int argc = 1;
    char name[] = "win32_tests";
    char* argv[] = {name, nullptr};
    TApplication application(argc, argv);
    application.CreateForm(Form1);
    const HWND main = HwndOf(Form1);
    RECT client{};
    GetClientRect(main, &client);
    // the design's 396 x 169 grown with its font: about one and a half times
    EXPECT_GE(client.right, 396 * 14 / 10);
    EXPECT_GE(client.bottom, 169 * 14 / 10);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(HwndOf(Form1->Label1), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(font.lfHeight, MulDiv(-11, 144, 96)) << "the fonts grow by 144/96";
    scaling::CheckLaidOut(main);
    TComPort port;
    TComSetupFrm setup(port);
    scaling::CheckLaidOut(HwndOf(&setup));
}

// Each label of the Setup dialog stands level with its list at every density a Windows PC
// offers: its middle as far below the middle of the closed list's text as at 96 dpi, grown with
// the form; and nothing overlaps, every text whole.
TEST(Scaling, TheSetupDialogsLabelsStandLevelWithTheirListsAtEveryDensity) {
    int argc = 1;
    char name[] = "win32_tests";
    char* argv[] = {name, nullptr};
    TApplication application(argc, argv);
    std::vector<int> at96;
    for (const int dpi : {96, 120, 144, 192}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        UseScreenDensity(dpi);
        TComPort port;
        TComSetupFrm setup(port);
        const HWND form = HwndOf(&setup);
        const TLabel* labels[] = {setup.Label1, setup.Label2, setup.Label3,
                                  setup.Label4, setup.Label5, setup.Label6};
        const TComComboBox* combos[] = {setup.Combo1, setup.Combo2, setup.Combo3,
                                        setup.Combo4, setup.Combo5, setup.Combo6};
        for (int i = 0; i < 6; ++i) {
            const RECT label = scaling::RectIn(HwndOf(labels[i]), form);
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            GetComboBoxInfo(HwndOf(combos[i]), &info);
            const RECT combo = scaling::RectIn(HwndOf(combos[i]), form);
            // (twice the distance, so as to stay in whole pixels)
            const int below =
                (label.top + label.bottom) - (2 * combo.top + info.rcItem.top + info.rcItem.bottom);
            if (dpi == 96)
                at96.push_back(below);
            else
                EXPECT_NEAR(below, MulDiv(at96[i], dpi, 96), 3) << "label " << i + 1;
        }
        scaling::CheckLaidOut(form);
    }
}
