#pragma once
// The text forms of the line settings, as the settings file stores them and the setup dialog
// lists them, in member order. Reading folds a-z only and otherwise compares byte for byte; an
// unknown text gives the fallback member.

#include "ComTypes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvik {

std::span<const std::string_view> BaudRateTexts();
std::span<const std::string_view> StopBitsTexts();
std::span<const std::string_view> DataBitsTexts();
std::span<const std::string_view> ParityTexts();
std::span<const std::string_view> FlowControlTexts();

// The position of `text` among `texts` by the reading rule, or nullopt.
std::optional<std::size_t> FindText(std::span<const std::string_view> texts, std::string_view text);

std::string BaudRateToStr(TBaudRate value);
std::string StopBitsToStr(TStopBits value);
std::string DataBitsToStr(TDataBits value);
std::string ParityToStr(TParityBits value);
std::string FlowControlToStr(TFlowControl value);

TBaudRate StrToBaudRate(std::string_view text);
TStopBits StrToStopBits(std::string_view text);
TDataBits StrToDataBits(std::string_view text);
TParityBits StrToParity(std::string_view text);
TFlowControl StrToFlowControl(std::string_view text);

} // namespace tarvik
