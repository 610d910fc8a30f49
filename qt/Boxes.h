#pragma once
// The two boxes in which the program speaks to the user: the error box (with the stop icon) and
// the plain information dialog (without an icon). Both are modal over the whole application,
// carry the application's title as caption and have one plain "OK" button that Enter and Esc
// press too.

#include <string_view>

namespace tarvik {

enum class BoxIcon { None, Stop };

// `message` is Windows-1251, shown as plain text; returns when the user has closed the box.
void ShowBox(BoxIcon icon, std::string_view message);

} // namespace tarvik
