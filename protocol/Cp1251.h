#pragma once
// Windows-1251, the code page of the sensor's texts, the settings file and every message. The
// table covers all 256 bytes (0x98, unassigned in the code page, stands for U+0098), so any byte
// string survives a round trip through Unicode.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::protocol {

char32_t Cp1251ToUnicode(unsigned char byte);
// nullopt: the character has no Windows-1251 byte.
std::optional<unsigned char> UnicodeToCp1251(char32_t code);

// One code point appended as UTF-8.
void AppendUtf8(std::string& out, char32_t code);
// The code point of the UTF-8 sequence at `i`, with `i` moved past it; nullopt, `i` left as it
// was, where no sequence starts (a continuation byte, a lead byte of 0xF8 or above, a sequence
// cut short or broken).
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& i);

// UTF-8 for terminals and scripts; byte strings in and out.
std::string Cp1251ToUtf8(std::string_view bytes);
// The same as wide characters, for the system functions that take them (Windows' W functions);
// back, nullopt for a character that has no byte (never "?").
std::wstring Cp1251ToWide(std::string_view bytes);
std::optional<std::string> WideToCp1251(std::wstring_view text);
// UTF-8 text as Windows-1251 bytes; nullopt for text that is not UTF-8 or holds a character that
// has no byte there (never replaced by "?").
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// UTF-16 (little-endian, as Windows writes it, or big-endian) to UTF-8 and back, every
// character kept: a lone surrogate is kept as the three bytes it would be, so it survives the
// trip unchanged. An odd last byte is not read.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian = false);
// A byte that is not UTF-8 stands for itself.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian = false);
// The same between UTF-8 and wide characters (UTF-16 on Windows, for its W functions).
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

} // namespace tarvik::protocol
