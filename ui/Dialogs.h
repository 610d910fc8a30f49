#pragma once
// The plain information dialog and the audible click, as the window's handlers use them. Both
// take their caption from the application's title, which the application object sets.

#include <string_view>

namespace tarvik {

// A modal dialog without an icon and with one OK button that Enter and Esc also press,
// centred on the screen; returns when the user has closed it. `message` is Windows-1251.
void ShowMessage(std::string_view message);

// The click the handlers sound; it never blocks.
void Beep();

} // namespace tarvik
