#pragma once
// What stands behind a control on Win32: its window, and what the class library keeps of it.
// The controls inside a group box are children of the form, placed at the group box's offset:
// a group box is no container on Windows, and the form must receive their notifications.

#include "Cp1251.h"
#include "Forms.h"

#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace tarvik {

struct TNative {
    enum Kind { Form, Label, Button, Edit, GroupBox, StatusBar, ComboBox } kind = Form;
    TControl* control = nullptr;
    HWND hwnd = nullptr;
    HWND host = nullptr;  // the window it is a child of (a form's, for a group box's controls)
    POINT origin{};       // where its parent control's area starts in `host`
    TRect bounds;         // as designed, relative to its parent control
    HFONT font = nullptr; // its own, or null to take its parent's
    TColor color = clWindowText;
    int id = 0;
    // forms
    HWND focus = nullptr; // the control that had the focus when the form was left
    int defaultId = 0, cancelId = 0;
    bool modal = false;
    // combo boxes drawn by the form, with a detail beside each entry in the opened list
    bool withDetails = false;
    std::vector<std::wstring> details;
};

inline TNative* NativeOf(HWND hwnd) {
    return reinterpret_cast<TNative*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}
inline HWND HwndOf(const TControl* control) {
    return control && control->Native() ? control->Native()->hwnd : nullptr;
}

// The program's Windows-1251 texts go to the W functions through the program's own table, so
// that Russian reads right whatever the PC's system code page.
using text::Cp1251ToWide;
using text::WideToCp1251;

// The module's instance and the application's window (the owner of every form), or null.
HINSTANCE Instance();
HWND ApplicationWindow();
// Disables every enabled top-level window of this thread while a modal window is up, and gives
// them back.
std::vector<HWND> DisableTaskWindows(HWND except);
void EnableTaskWindows(const std::vector<HWND>& windows);
// The screen's density the forms are scaled for, as if the system said so (the tests' way to
// try another density); before the first form is made. The system's otherwise.
void UseScreenDensity(int dpi);
// One message through the forms' keyboard handling (Tab, Enter, Esc) and on to its window.
void DispatchOne(MSG& msg);

} // namespace tarvik
