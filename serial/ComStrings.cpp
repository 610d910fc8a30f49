/*
 * Converts line settings to text and back through one table per setting. An enum value is the
 * index of its text, so writing is a direct lookup, while reading searches the table and casts the
 * position found back to the enum. The same tables are handed out as the lists of choices.
 */
#include "ComStrings.h"

#include "Fold.h"

#include <array>

namespace tarvik {

namespace {

// The order must match the enum and the rates in BaudRateValue: "9600" at index 7 stands for the
// member with value 7.
constexpr std::array<std::string_view, 16> kBaud = {
    "Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
    "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
constexpr std::array<std::string_view, 3> kStop = {"1", "1.5", "2"};
constexpr std::array<std::string_view, 4> kData = {"5", "6", "7", "8"};
constexpr std::array<std::string_view, 5> kParity = {"None", "Odd", "Even", "Mark", "Space"};
constexpr std::array<std::string_view, 4> kFlow = {"Hardware", "Software", "None", "Custom"};

// "115200" gives the member at index 13; a text not in the table, such as "12345", gives the
// fallback.
template <class E>
E Lookup(std::span<const std::string_view> texts, std::string_view text, E fallback) {
    const auto index = FindText(texts, text);
    return index ? static_cast<E>(*index) : fallback;
}

} // namespace

std::optional<std::size_t> FindText(std::span<const std::string_view> texts,
                                    std::string_view text) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (text::SameFolded(texts[i], text)) return i;
    return std::nullopt;
}

// The span views static storage, so it stays valid after the call.
std::span<const std::string_view> BaudRateTexts() {
    return kBaud;
}
std::span<const std::string_view> StopBitsTexts() {
    return kStop;
}
std::span<const std::string_view> DataBitsTexts() {
    return kData;
}
std::span<const std::string_view> ParityTexts() {
    return kParity;
}
std::span<const std::string_view> FlowControlTexts() {
    return kFlow;
}

// The value indexes the table unchecked, so it must be one of the listed members.
std::string BaudRateToStr(TBaudRate v) {
    return std::string(kBaud[v]);
}
std::string StopBitsToStr(TStopBits v) {
    return std::string(kStop[v]);
}
std::string DataBitsToStr(TDataBits v) {
    return std::string(kData[v]);
}
std::string ParityToStr(TParityBits v) {
    return std::string(kParity[v]);
}
std::string FlowControlToStr(TFlowControl v) {
    return std::string(kFlow[v]);
}

TBaudRate StrToBaudRate(std::string_view t) {
    return Lookup(kBaud, t, br9600);
}
TStopBits StrToStopBits(std::string_view t) {
    return Lookup(kStop, t, sbOneStopBit);
}
TDataBits StrToDataBits(std::string_view t) {
    return Lookup(kData, t, dbEight);
}
TParityBits StrToParity(std::string_view t) {
    return Lookup(kParity, t, prNone);
}
// SetFlowControl ignores fcCustom, so loading an unknown text leaves the current flow fields
// alone.
TFlowControl StrToFlowControl(std::string_view t) {
    return Lookup(kFlow, t, fcCustom);
}

} // namespace tarvik
