#include "Cp1251.h"
#include "Fold.h"
#include "Unicode.h"

#include <gtest/gtest.h>

namespace text = tarvik::text;

TEST(Cp1251, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const char32_t u = text::Cp1251ToUnicode(static_cast<unsigned char>(b));
        const auto back = text::UnicodeToCp1251(u);
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
}

TEST(Cp1251, KnownLetters) {
    struct Case {
        unsigned char byte;
        char32_t code;
    } cases[] = {{0x41, U'A'}, {0xC0, U'А'},      {0xFF, U'я'},     {0xA8, U'Ё'},
                 {0xB8, U'ё'}, {0xB9, U'№'},      {0x88, U'€'},     {0xA5, U'Ґ'},
                 {0x96, U'–'}, {0xA0, U'\u00A0'}, {0x98, U'\u0098'}};
    for (const auto& c : cases) {
        EXPECT_EQ(text::Cp1251ToUnicode(c.byte), c.code) << int(c.byte);
        EXPECT_EQ(text::UnicodeToCp1251(c.code), c.byte) << int(c.byte);
    }
}

TEST(Cp1251, CharactersOutsideTheCodePageAreReported) {
    for (char32_t c : {U'ä', U'中', U'\u0100', U'😀', U'\uFFFD'})
        EXPECT_FALSE(text::UnicodeToCp1251(c).has_value());
}

TEST(Cp1251, Utf8) {
    EXPECT_EQ(text::Cp1251ToUtf8("adr\xC4\xB9\x88"), "adrД№€");
    EXPECT_EQ(text::Utf8ToCp1251("adrД№€"), "adr\xC4\xB9\x88");
    EXPECT_EQ(text::Utf8ToCp1251("adr ä"), std::nullopt); // never "?"
    EXPECT_EQ(text::Utf8ToCp1251Or("Порт ä 中\xC0", '?'), "\xCF\xEE\xF0\xF2 ? ??");
    // UTF-8 kept, every other byte read as Windows-1251
    EXPECT_EQ(text::MixedToUtf8("Ж \xC6 \xC0\xB1"), "Ж Ж А±");
}

// Wide characters and Qt's UTF-16 units hold every byte's character and refuse the others.
TEST(Cp1251, EveryByteAsUtf16AndWideAndOtherCharactersRefused) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::wstring wide = text::Cp1251ToWide(all);
    const std::u16string units = text::Cp1251ToUtf16(all);
    EXPECT_EQ(wide[0xC0], L'\u0410');  // А
    EXPECT_EQ(units[0xB9], u'\u2116'); // №
    EXPECT_EQ(text::WideToCp1251(wide), all);
    EXPECT_EQ(text::Utf16ToCp1251(units), all);
    EXPECT_EQ(text::WideToCp1251(L"\u00E4"), std::nullopt); // ä has no Windows-1251 byte: never "?"
    EXPECT_EQ(text::WideToCp1251(L"\U0001F600"), std::nullopt);
    EXPECT_EQ(text::Utf16ToCp1251(u"\U0001F600"), std::nullopt);
}

// One decoder for every UTF-8 the program reads: a sequence longer than its code point needs is
// not that code point (C0 B1 would pass for "1"), nor is one beyond Unicode.
TEST(Utf8, OnlyShortestFormsAreDecoded) {
    struct Case {
        std::string_view bytes;
        std::optional<char32_t> code;
    } cases[] = {
        {"1", U'1'},
        {"\xD0\x96", U'Ж'},
        {"\xE4\xB8\xAD", U'中'},
        {"\xF0\x9F\x98\x80", U'😀'},
        {"\xC0\xB1", {}},
        {"\xC1\xBF", {}},
        {"\xE0\x80\xB1", {}},
        {"\xE0\x9F\xBF", {}},
        {"\xF0\x80\x80\xB1", {}},
        {"\xF0\x8F\xBF\xBF", {}},
        {"\xF4\x90\x80\x80", {}},
        {"\xF5\x80\x80\x80", {}},
        {"\xD0", {}},
        {"\x96", {}},
        {"\xD0\x41", {}},
        {"\xED\xA0\xBD", char32_t(0xD83D)}, // a surrogate half, as a lone one in UTF-16 is kept
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        EXPECT_EQ(text::NextUtf8(c.bytes, i), c.code) << testing::PrintToString(c.bytes);
        EXPECT_EQ(i, c.code ? c.bytes.size() : 0);
    }
    EXPECT_EQ(text::Utf8ToCp1251("\xC0\xB1"), std::nullopt);
}

TEST(Fold, LatinLettersOnly) {
    EXPECT_TRUE(text::SameFolded("ComPort", "COMPORT"));
    EXPECT_FALSE(text::SameFolded("Жx", "жX")); // Cyrillic and every other byte exact
    EXPECT_FALSE(text::SameFolded("usb", "usb:"));
}

// Wide characters are UTF-16 on Windows (a character beyond the BMP is a surrogate pair) and
// whole code points on Linux: both go to UTF-8 and back unchanged, and UTF-16 bytes likewise.
TEST(Cp1251, WideAndUtf16ToUtf8AndBack) {
    const std::string utf8 = "adr Ж中😀";
    const std::wstring wide = L"adr Ж中😀";
    EXPECT_EQ(text::WideToUtf8(wide), utf8);
    EXPECT_EQ(text::Utf8ToWide(utf8), wide);
    const std::string le = text::Utf8ToUtf16(utf8), be = text::Utf8ToUtf16(utf8, true);
    EXPECT_EQ(le.substr(le.size() - 4), std::string("\x3D\xD8\x00\xDE", 4)); // the pair, LE
    EXPECT_EQ(text::Utf16ToUtf8(le), utf8);
    EXPECT_EQ(text::Utf16ToUtf8(be, true), utf8);
    // a lone surrogate is kept, an odd last byte left unread
    EXPECT_EQ(text::Utf16ToUtf8(std::string("\x3D\xD8"
                                            "A\x00"
                                            "B",
                                            5)),
              "\xED\xA0\xBD"
              "A");
}
