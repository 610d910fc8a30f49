// Unicode's composed form, by our own tables, against ICU's (the system's library) for every
// character of the tables' Unicode version and for drawn runs of marks and letters.

#include "Nfc.h"
#include "Unicode.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

namespace text = tarvik::text;

namespace {

std::string Utf8(const std::u32string& chars) {
    std::string out;
    for (const char32_t c : chars)
        text::AppendUtf8(out, c);
    return out;
}

std::string IcuNfc(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status);
    std::string out;
    composed.toUTF8String(out);
    return U_SUCCESS(status) ? out : "(ICU: " + std::string(u_errorName(status)) + ")";
}

// Whether `c` is a character of the tables' version (ICU's may be newer).
bool InOurVersion(char32_t c) {
    UVersionInfo age{}, ours{};
    u_charAge(static_cast<UChar32>(c), age);
    u_versionFromString(ours, std::string(text::NfcUnicodeVersion()).c_str());
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GENERAL_CATEGORY) != U_UNASSIGNED &&
           !std::lexicographical_compare(ours, ours + U_MAX_VERSION_LENGTH, age,
                                         age + U_MAX_VERSION_LENGTH);
}

// A mark, a character that decomposes, or one that may compose with what comes before it.
bool TakesPartInComposing(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return u_getCombiningClass(u) != 0 ||
           u_getIntPropertyValue(u, UCHAR_NFD_QUICK_CHECK) != UNORM_YES ||
           u_getIntPropertyValue(u, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
}

} // namespace

TEST(Nfc, TextsAPersonReadsAsTheSameAreOne) {
    const struct {
        std::u32string in, out;
    } cases[] = {
        {U"SN-0010", U"SN-0010"},
        {U"e\u0301", U"\u00E9"},             // an accent typed after its letter
        {U"\u0438\u0306", U"\u0439"},        // й as и and a breve
        {U"\u212B", U"\u00C5"},              // the ångström sign is Å
        {U"a\u0323\u0301", U"\u1EA1\u0301"}, // marks in either order, one text
        {U"a\u0301\u0323", U"\u1EA1\u0301"},
        {U"\u1100\u1161\u11A8", U"\uAC01"},   // Hangul letters into their syllable
        {U"\u0958", U"\u0915\u093C"},         // excluded: stays in its parts
        {U"\u0301e", U"\u0301e"},             // a mark with nothing before it
        {U"e\u0302\u0302", U"\u00EA\u0302"},  // the second mark is blocked by the first
        {U"b\u0301\u0307", U"b\u0301\u0307"}, // a mark of the same class between blocks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::Nfc(Utf8(c.in)), Utf8(c.out)) << Utf8(c.in);
        EXPECT_EQ(text::Nfc(Utf8(c.out)), Utf8(c.out));
    }
    // (what is not UTF-8 is no text to compose: given back, for the caller to refuse)
    EXPECT_EQ(text::Nfc("e\xCC"), "e\xCC");
}

TEST(Nfc, ComposesAsIcuDoesEveryCharacterAndDrawnRuns) {
    std::vector<char32_t> interesting;
    long long compared = 0;
    for (char32_t c = 1; c < 0x110000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || !InOurVersion(c)) continue;
        const std::string one = Utf8(std::u32string(1, c));
        ASSERT_EQ(text::Nfc(one), IcuNfc(one)) << "U+" << std::hex << static_cast<unsigned>(c);
        ++compared;
        if (TakesPartInComposing(c) || (c >= 0x1100 && c < 0x1200)) interesting.push_back(c);
    }
    EXPECT_GT(compared, 140000);
    EXPECT_GT(interesting.size(), 3000u);
    interesting.insert(interesting.end(), {U'a', U'e', U'o', U'A', U'\u0438', U'\u0415'});
    // Letters people type, each with the marks that compose with it or are blocked: drawn runs
    // of a letter and marks, and of anything that takes part.
    std::u32string letters = U"abeghinosuyzABEGIOUZ\u00E4\u00EA\u00FC\u0430\u0435\u0438"
                             U"\u0443\u03B1\u03C9\u304B\u1100\u1161\u11A8\uAC00";
    std::u32string marks = U"\u0300\u0301\u0302\u0303\u0304\u0306\u0307\u0308\u030A\u030C"
                           U"\u031B\u0323\u0327\u0328\u0331\u0342\u0345\u3099\u1161\u11A8";
    std::mt19937 draw(20270104);
    for (int run = 0; run < 200000; ++run) {
        std::u32string chars;
        const bool typed = run % 2 == 0;
        for (int n = 1 + static_cast<int>(draw() % 6); n > 0; --n)
            chars += !typed                        ? interesting[draw() % interesting.size()]
                     : chars.empty() || n % 3 == 0 ? letters[draw() % letters.size()]
                                                   : marks[draw() % marks.size()];
        const std::string text = Utf8(chars);
        ASSERT_EQ(text::Nfc(text), IcuNfc(text)) << "run " << run;
        ASSERT_EQ(text::Nfc(text::Nfc(text)), text::Nfc(text));
    }
}
