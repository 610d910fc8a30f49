#pragma once
// UTF-8, UTF-16 and wide characters, converted into one another.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::text {

// One code point appended as UTF-8.
void AppendUtf8(std::string& out, char32_t code);
// The code point of the UTF-8 sequence at `i`, with `i` moved past it; nullopt, `i` left as it
// was, where no sequence starts: a continuation byte, a sequence cut short or broken, one longer
// than its code point needs (C0 B1 is not "1"), one beyond U+10FFFF. An encoded surrogate half
// is taken, so that UTF-16 with a lone half survives the trip through UTF-8 unchanged.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i);

// UTF-16 (little-endian, as Windows writes it, or big-endian) to UTF-8 and back, every
// character kept: a lone surrogate is kept as the three bytes it would be, so it survives the
// trip unchanged. An odd last byte is not read.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian = false);
// A byte that is not UTF-8 stands for itself.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian = false);
// The same between UTF-8 and wide characters (UTF-16 on Windows, for its W functions).
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

} // namespace tarvik::text
