#include "Nfc.h"

#include "Unicode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvik::text {

namespace {

struct CombiningClass {
    char32_t code;
    std::uint8_t value;
};
struct Decomposition {
    char32_t code, first, second; // second 0: a singleton
};
struct Composition {
    char32_t first, second, composed;
};
#include "NfcTables.inc"

// Hangul syllables, by the rule Unicode gives (chapter 3.12): leading consonant, vowel and
// trailing consonant.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

int Combining(char32_t c) {
    const auto at =
        std::lower_bound(std::begin(kCombining), std::end(kCombining), c,
                         [](const CombiningClass& e, char32_t v) { return e.code < v; });
    return at != std::end(kCombining) && at->code == c ? at->value : 0;
}

void Decompose(char32_t c, std::vector<char32_t>& out) {
    if (c >= kSBase && c < kSBase + kSCount) {
        const char32_t s = c - kSBase;
        out.push_back(kLBase + s / kNCount);
        out.push_back(kVBase + (s % kNCount) / kTCount);
        if (s % kTCount) out.push_back(kTBase + s % kTCount);
        return;
    }
    const auto at = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                                     [](const Decomposition& e, char32_t v) { return e.code < v; });
    if (at == std::end(kDecompositions) || at->code != c) {
        out.push_back(c);
        return;
    }
    Decompose(at->first, out);
    if (at->second) Decompose(at->second, out);
}

// What `a` and `b` compose into; 0 when nothing.
char32_t Compose(char32_t a, char32_t b) {
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
        b < kTBase + kTCount)
        return a + (b - kTBase);
    const auto at = std::lower_bound(
        std::begin(kCompositions), std::end(kCompositions), std::pair(a, b),
        [](const Composition& e, const auto& v) { return std::pair(e.first, e.second) < v; });
    return at != std::end(kCompositions) && at->first == a && at->second == b ? at->composed : 0;
}

} // namespace

std::string_view NfcUnicodeVersion() {
    return kUnicodeVersion;
}

std::string Nfc(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = NextUtf8(utf8, i);
        if (!c) return std::string(utf8);
        Decompose(*c, chars);
    }
    // The canonical order: each run of combining marks by its classes, marks of one class kept
    // in the order they came.
    for (std::size_t i = 0; i < chars.size();) {
        if (!Combining(chars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && Combining(chars[end]))
            ++end;
        std::stable_sort(chars.begin() + static_cast<std::ptrdiff_t>(i),
                         chars.begin() + static_cast<std::ptrdiff_t>(end),
                         [](char32_t a, char32_t b) { return Combining(a) < Combining(b); });
        i = end;
    }
    // Composed again: each mark with the starter before it, unless a mark between them of the
    // same class or a starter blocks it. (A text that starts with a mark has no starter yet.)
    std::size_t kept = 0, starter = 0;
    bool haveStarter = false;
    int last = 0;
    for (const char32_t c : chars) {
        const int cls = Combining(c);
        // (last 0: what was kept last is the starter itself)
        if (haveStarter && (last == 0 || last < cls)) {
            if (const char32_t composed = Compose(chars[starter], c)) {
                chars[starter] = composed;
                continue;
            }
        }
        if (cls == 0) {
            starter = kept;
            haveStarter = true;
        }
        last = cls;
        chars[kept++] = c;
    }
    chars.resize(kept);
    std::string out;
    for (const char32_t c : chars)
        AppendUtf8(out, c);
    return out;
}

} // namespace tarvik::text
