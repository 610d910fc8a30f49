#pragma once
// Text in Unicode's composed form (NFC), so that two texts a person reads as the same compare
// equal: "é" typed as one character or as "e" and a combining accent, Hangul by its letters or
// its syllables. By tables of our own (NfcTables.inc, from one Unicode version), so that every
// PC, whatever its system's version, composes alike.

#include <string>
#include <string_view>

namespace tarvik::text {

// `utf8` in NFC; text that is not UTF-8 is given back as it is.
std::string Nfc(std::string_view utf8);
// The Unicode version the tables are of.
std::string_view NfcUnicodeVersion();

} // namespace tarvik::text
