#pragma once
// Names and setting texts are compared with the letters a-z folded and every other byte exact:
// the rule of the settings file, whatever the locale.

#include <string_view>

namespace tarvik::text {

constexpr char FoldLatin(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldLatin(a[i]) != FoldLatin(b[i])) return false;
    return true;
}

} // namespace tarvik::text
