/*
 * Converts text between Windows-1251 bytes and Unicode in its UTF-8, UTF-16 and wide forms. The
 * string functions here go one character at a time through Cp1251ToUnicode or its inverse
 * UnicodeToCp1251, with AppendUtf8 and NextUtf8 handling the UTF-8 side. The conversions that
 * return an optional stop at the first character they cannot convert and drop what they had built,
 * while Utf8ToCp1251Or and MixedToUtf8 carry on past it. The one thing shared is the constant
 * table.
 */
#include "Cp1251.h"

#include "Unicode.h"

#include <array>

namespace tarvik::text {

namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order, and below 0x80 the byte is its own code.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

} // namespace

char32_t Cp1251ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    // For example 0xE0 is 0x20 past 0xC0 and gives U+0430. What is left for the table is
    // 0x80..0xBF, so its index stays within 0..63.
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

std::optional<unsigned char> UnicodeToCp1251(char32_t code) {
    if (code < 0x80) return static_cast<unsigned char>(code);
    if (code >= 0x0410 && code <= 0x044F) return static_cast<unsigned char>(0xC0 + (code - 0x0410));
    // The position in the table is the byte less 0x80: U+20AC is found at index 8 and gives 0x88.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == code) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes for each is a starting size, not a limit: U+20AC, for one, takes three in UTF-8.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        AppendUtf8(out, Cp1251ToUnicode(b));
    return out;
}

std::optional<std::string> Utf8ToCp1251(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // NextUtf8 moves `i` itself, which is why the loop has no step of its own.
        const auto c = NextUtf8(s, i);
        if (!c) return std::nullopt;
        const auto byte = UnicodeToCp1251(*c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

std::string Utf8ToCp1251Or(std::string_view s, char standIn) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = NextUtf8(s, i);
        const auto byte = c ? UnicodeToCp1251(*c) : std::nullopt;
        if (!c) ++i;
        out += byte ? static_cast<char>(*byte) : standIn;
    }
    return out;
}

std::string MixedToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        // (a run of ASCII, most of any log, at once)
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
            ++i;
        // NextUtf8 is called in the next branch for its move of `i`; the bytes are then copied
        // unchanged. D0 90 passes through as it is, while a lone C0 is taken as U+0410 and comes
        // out as D0 90.
        if (i > start) {
            out.append(bytes.substr(start, i - start));
        } else if (NextUtf8(bytes, i))
            out.append(bytes.substr(start, i - start));
        else
            AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(bytes[i++])));
    }
    return out;
}

namespace {
// Every code the table gives is below 0x10000, so one byte makes exactly one unit, whether Char
// has 16 or 32 bits.
template <class Char> std::basic_string<Char> ToUnits(std::string_view bytes) {
    std::basic_string<Char> out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        out += static_cast<Char>(Cp1251ToUnicode(b));
    return out;
}

template <class Char> std::optional<std::string> FromUnits(std::basic_string_view<Char> text) {
    std::string out;
    out.reserve(text.size());
    for (Char c : text) {
        // A surrogate half is never in the table, so characters beyond the BMP are refused too.
        const auto b = UnicodeToCp1251(static_cast<char32_t>(c));
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}
} // namespace

std::u16string Cp1251ToUtf16(std::string_view bytes) {
    return ToUnits<char16_t>(bytes);
}
std::optional<std::string> Utf16ToCp1251(std::u16string_view text) {
    return FromUnits(text);
}
std::wstring Cp1251ToWide(std::string_view bytes) {
    return ToUnits<wchar_t>(bytes);
}
std::optional<std::string> WideToCp1251(std::wstring_view text) {
    return FromUnits(text);
}

} // namespace tarvik::text
