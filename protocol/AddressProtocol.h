#pragma once
// The whole dialogue with the one sensor on the line. Texts are Windows-1251 byte strings, one
// byte per character; every comparison is byte for byte, with no locale.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::protocol {

using Text = std::string;

inline constexpr std::string_view kReadHead = "!GetAddress";
inline constexpr std::string_view kWriteHead = "!SetAddress";
inline constexpr char kFrameEnd = '\r';
inline constexpr char kReplyStart = '!';
inline constexpr std::string_view kReplyMarker = "adr";

// "Адрес устройства №" in Windows-1251.
inline constexpr std::string_view kLabelPrefix =
    "\xC0\xE4\xF0\xE5\xF1 \xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xE0 \xB9";
// "Адрес может быть только из 1 символа!" in Windows-1251.
inline constexpr std::string_view kBadAddressMessage =
    "\xC0\xE4\xF0\xE5\xF1 \xEC\xEE\xE6\xE5\xF2 \xE1\xFB\xF2\xFC \xF2\xEE\xEB\xFC\xEA\xEE "
    "\xE8\xE7 1 \xF1\xE8\xEC\xE2\xEE\xEB\xE0!";

Text ReadAddressFrame();
// `address` must have passed CheckNewAddress.
Text WriteAddressFrame(std::string_view address);

// The rule looks at the length alone: exactly one byte passes, whatever its value. Gives the
// message to show when the text is refused.
std::optional<std::string_view> CheckNewAddress(std::string_view typed);

// Whether an address, once given, can be read back and told apart: "!" restarts every reply,
// a carriage return ends the frame that carries it, and a control byte or a blank looks like
// nothing on a terminal or in a log. The window's rule (CheckNewAddress) takes them all; the
// command line, which verifies and records what it gives, does not.
bool AddressReadsBack(char address);

struct Reply {
    char address;   // the fourth assembled byte
    Text label;     // what the address label shows
    Text assembled; // what the window title shows
};

// One step over what one read delivered (empty or one byte). rxChar and rxBuffer live with the
// caller (the window's, and tarvik-cli's own in each conversation); they are passed in so that
// the step has no state of its own.
std::optional<Reply> AssemblerStep(std::string_view delivered, Text& rxChar, Text& rxBuffer);

// The steps over all the bytes one read took from the port, one byte each in arrival order; a
// read that took nothing is one step that delivers nothing. Gives the last result: what the
// label and the title show once the batch is handled.
std::optional<Reply> AssembleBatch(std::string_view batch, Text& rxChar, Text& rxBuffer);

} // namespace tarvik::protocol
