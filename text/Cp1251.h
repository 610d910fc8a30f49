#pragma once
// Windows-1251, the code page of the sensor's texts, the settings file and every message. The
// table covers all 256 bytes (0x98, unassigned in the code page, stands for U+0098), so any byte
// string survives a round trip through Unicode.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::text {

char32_t Cp1251ToUnicode(unsigned char byte);
// nullopt: the character has no Windows-1251 byte.
std::optional<unsigned char> UnicodeToCp1251(char32_t code);

// UTF-8 for terminals and scripts; byte strings in and out.
std::string Cp1251ToUtf8(std::string_view bytes);
// UTF-8 text as Windows-1251 bytes; nullopt for text that is not UTF-8 or holds a character that
// has no byte there (never replaced by "?").
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);
// The same for text that is only shown: what cannot be a byte there shows as `standIn`.
std::string Utf8ToCp1251Or(std::string_view utf8, char standIn);
// Bytes that are UTF-8 where they read as UTF-8, and Windows-1251 elsewhere, as UTF-8: what a
// person typed, or a file of either kind, shown on a terminal.
std::string MixedToUtf8(std::string_view bytes);

// The same as UTF-16 units (Qt's strings) and as wide characters (Windows' W functions); back,
// nullopt for a character that has no byte (never "?"), a character beyond the BMP included.
std::u16string Cp1251ToUtf16(std::string_view bytes);
std::optional<std::string> Utf16ToCp1251(std::u16string_view text);
std::wstring Cp1251ToWide(std::string_view bytes);
std::optional<std::string> WideToCp1251(std::wstring_view text);

} // namespace tarvik::text
