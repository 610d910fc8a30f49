#include "Cp1251.h"

#include <gtest/gtest.h>

namespace proto = tarvik::protocol;

TEST(Cp1251, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const char32_t u = proto::Cp1251ToUnicode(static_cast<unsigned char>(b));
        const auto back = proto::UnicodeToCp1251(u);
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
        EXPECT_EQ(proto::Cp1251ToUnicode(c.byte), c.code) << int(c.byte);
        EXPECT_EQ(proto::UnicodeToCp1251(c.code), c.byte) << int(c.byte);
    }
}

TEST(Cp1251, CharactersOutsideTheCodePageAreReported) {
    for (char32_t c : {U'ä', U'中', U'\u0100', U'😀', U'\uFFFD'})
        EXPECT_FALSE(proto::UnicodeToCp1251(c).has_value());
}

TEST(Cp1251, Utf8) {
    EXPECT_EQ(proto::Cp1251ToUtf8("adr\xC4\xB9\x88"), "adrД№€");
}

// Wide characters are UTF-16 on Windows (a character beyond the BMP is a surrogate pair) and
// whole code points on Linux: both go to UTF-8 and back unchanged, and UTF-16 bytes likewise.
TEST(Cp1251, WideAndUtf16ToUtf8AndBack) {
    const std::string utf8 = "adr Ж中😀";
    const std::wstring wide = L"adr Ж中😀";
    EXPECT_EQ(proto::WideToUtf8(wide), utf8);
    EXPECT_EQ(proto::Utf8ToWide(utf8), wide);
    const std::string le = proto::Utf8ToUtf16(utf8), be = proto::Utf8ToUtf16(utf8, true);
    EXPECT_EQ(le.substr(le.size() - 4), std::string("\x3D\xD8\x00\xDE", 4)); // the pair, LE
    EXPECT_EQ(proto::Utf16ToUtf8(le), utf8);
    EXPECT_EQ(proto::Utf16ToUtf8(be, true), utf8);
    // a lone surrogate is kept, an odd last byte left unread
    EXPECT_EQ(proto::Utf16ToUtf8(std::string("\x3D\xD8" "A\x00" "B", 5)), "\xED\xA0\xBD" "A");
}
