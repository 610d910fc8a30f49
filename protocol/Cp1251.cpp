/*
 * Converts text between Windows-1251 bytes, UTF-8, UTF-16 and wide characters, going through one
 * code point at a time. The whole-string functions are loops that join a reader (the table lookup,
 * NextUtf8 or NextUtf16) to a writer (AppendUtf8, PutUtf16 or the reverse lookup). Conversions
 * into Windows-1251 give up the whole text at the first character that has no byte; the others
 * have no failure result and carry malformed input through. No state is kept between calls.
 */
#include "Cp1251.h"

#include <array>

namespace tarvik::protocol {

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

// 0xE0 gives 0x0410 + 0x20 = U+0430 by arithmetic; 0xB9 takes entry 0x39 of the table, U+2116.
char32_t Cp1251ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

// The inverse of Cp1251ToUnicode. The two computed ranges go first, so the linear search runs only
// for the rest: U+2116 is found at index 57 and gives 0x80 + 57 = 0xB9. No code stands twice in
// the table, so the first hit is the only one.
std::optional<unsigned char> UnicodeToCp1251(char32_t code) {
    if (code < 0x80) return static_cast<unsigned char>(code);
    if (code >= 0x0410 && code <= 0x044F) return static_cast<unsigned char>(0xC0 + (code - 0x0410));
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == code) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// The size of the code alone picks the length: U+2116 becomes E2 84 96. A surrogate half gets
// three bytes like its neighbours, which is what lets a lone one survive the trip.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes suit Cyrillic letters; a character such as U+2116 takes three, and then the string
    // may grow past this.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes)
        AppendUtf8(out, Cp1251ToUnicode(b));
    return out;
}

// `i` must be below the size of the text, since the lead byte is read unchecked.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) {
        c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07, n = 4;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which would otherwise read past the end of a sequence cut short.
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (cb & 0x3F);
    }
    // Moved only once the whole sequence has passed: Utf8ToWide and Utf8ToUtf16 rely on finding
    // `i` still at the bad byte.
    i += n;
    return c;
}

std::optional<std::string> Utf8ToCp1251(std::string_view s) {
    std::string out;
    // No increment here: NextUtf8 moves `i`, and a failure leaves the function.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = NextUtf8(s, i);
        if (!c) return std::nullopt;
        const auto byte = UnicodeToCp1251(*c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

std::wstring Cp1251ToWide(std::string_view bytes) {
    std::wstring out;
    // Exact: every code in the table is below 0x10000, so one byte is one wide character even
    // where those have 16 bits.
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        out += static_cast<wchar_t>(Cp1251ToUnicode(b));
    return out;
}

std::optional<std::string> WideToCp1251(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // A surrogate half is never in the table, so characters beyond the BMP are refused too.
        const auto b = UnicodeToCp1251(static_cast<char32_t>(c));
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

namespace {
// A code point from UTF-16 units: a surrogate pair joined, a lone surrogate kept as it is.
template <class Unit> char32_t NextUtf16(Unit unit, std::size_t count, std::size_t& i) {
    char32_t c = unit(i);
    // A high half in the last place has no partner to look at and falls through as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
        const char32_t low = unit(i + 1);
        if (low >= 0xDC00 && low < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half; the increment below steps over the first unit in either
            // case.
            ++i;
        }
    }
    ++i;
    return c;
}

// A code point as UTF-16 units.
template <class Put> void PutUtf16(char32_t c, Put put) {
    if (c < 0x10000) {
        put(c);
    } else {
        // The reverse of the joining in NextUtf16: U+1F600 leaves 0xF600, whose upper bits 0x3D
        // and lower ten bits 0x200 give D83D DE00.
        c -= 0x10000;
        put(0xD800 + (c >> 10));
        put(0xDC00 + (c & 0x3FF));
    }
}
} // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    if constexpr (sizeof(wchar_t) == 2) {
        // The mask drops the copies of the sign bit that widening would add if a 16-bit wchar_t
        // were signed.
        const auto unit = [&](std::size_t i) { return static_cast<char32_t>(text[i]) & 0xFFFF; };
        for (std::size_t i = 0; i < text.size();)
            AppendUtf8(out, NextUtf16(unit, text.size(), i));
    } else {
        for (wchar_t c : text)
            AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = NextUtf8(text, i);
        // A failed decode leaves `i` in place, so the byte is taken here as U+0080 to U+00FF and
        // the loop still advances. After a good decode the increment is not evaluated.
        const char32_t c = decoded ? *decoded : static_cast<unsigned char>(text[i++]);
        if constexpr (sizeof(wchar_t) == 2)
            PutUtf16(c, [&](char32_t u) { out += static_cast<wchar_t>(u); });
        else
            out += static_cast<wchar_t>(c);
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    // `i` counts units, not bytes. The bytes 16 04 read as U+0416 little-endian and as U+1604
    // big-endian; a byte order mark is converted like any other unit.
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        return static_cast<char32_t>(lo | (hi << 8));
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size() / 2;)
        AppendUtf8(out, NextUtf16(unit, bytes.size() / 2, i));
    return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    std::string out;
    // PutUtf16 hands over 16-bit values, so two bytes hold each unit.
    const auto unit = [&](char32_t u) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = NextUtf8(text, i);
        PutUtf16(decoded ? *decoded : static_cast<unsigned char>(text[i++]), unit);
    }
    return out;
}

} // namespace tarvik::protocol
