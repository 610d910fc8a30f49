/*
 * Reads and writes Unicode text one code point at a time and builds the whole-string conversions
 * from those steps. NextUtf8 and NextUtf16 read a code point and move the caller's index past it;
 * AppendUtf8 and PutUtf16 write one. Each string function loops over a reader and a writer until
 * the index reaches the end. Only NextUtf8 can fail, and its callers here then take the single
 * byte as a code point and step over it themselves.
 */
#include "Unicode.h"

namespace tarvik::text {

// Each byte after the first carries six bits: U+20AC becomes E2 82 AC. The value is not checked,
// so a surrogate half is written as three bytes like its neighbours.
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

// The caller must make sure that `i` is below the size, since the first byte is read unchecked.
std::optional<char32_t> NextUtf8(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return ++i, b;
    // The lead byte gives the length and the least code point that needs it.
    char32_t c, least;
    std::size_t n;
    // C0 and C1 are left out because they could only begin a two-byte form of a code below 0x80.
    if (b >= 0xC2 && b <= 0xDF) {
        c = b & 0x1F, n = 2, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F, n = 3, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        c = b & 0x07, n = 4, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // This comes before the loop so that a sequence cut off by the end of the text is never read
    // past it.
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (cb & 0x3F);
    }
    // E0 82 80 decodes to 0x80, under the 0x800 that needs three bytes, and is refused; F4 90 80
    // 80 gives 0x110000 and is refused as too large.
    if (c < least || c > 0x10FFFF) return std::nullopt;
    i += n;
    return c;
}

namespace {
// A code point from UTF-16 units: a surrogate pair joined, a lone surrogate kept as it is.
template <class Unit> char32_t NextUtf16(Unit unit, std::size_t count, std::size_t& i) {
    // `unit` gives the unit at an index and `count` is in units, not bytes, so one routine serves
    // wide strings and raw byte pairs alike.
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
        const char32_t low = unit(i + 1);
        if (low >= 0xDC00 && low < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step here and the
            // common one below move past both units.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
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
        // U+1F600 leaves 0xF600, whose upper ten bits, 0x3D, make D83D and lower ten, 0x200, make
        // DE00.
        c -= 0x10000;
        put(0xD800 + (c >> 10));
        put(0xDC00 + (c & 0x3FF));
    }
}
} // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    if constexpr (sizeof(wchar_t) == 2) {
        // The mask keeps the value to its 16 bits, whatever the widening of wchar_t puts above
        // them.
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
        // A byte such as FF that starts no sequence becomes U+00FF. Going through unsigned char
        // keeps it from turning into a huge code where char is signed.
        const char32_t c = decoded ? *decoded : static_cast<unsigned char>(text[i++]);
        if constexpr (sizeof(wchar_t) == 2)
            PutUtf16(c, [&](char32_t u) { out += static_cast<wchar_t>(u); });
        else
            out += static_cast<wchar_t>(c);
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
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
    // PutUtf16 passes values up to 0xFFFF only, so the two bytes hold the whole unit.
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

} // namespace tarvik::text
