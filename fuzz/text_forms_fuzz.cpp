// Any text read back as a setting gives a member, and that member's text reads back as itself.
#include "ComStrings.h"
#include "Cp1251.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (StrToBaudRate(BaudRateToStr(StrToBaudRate(text))) != StrToBaudRate(text) ||
        StrToStopBits(StopBitsToStr(StrToStopBits(text))) != StrToStopBits(text) ||
        StrToDataBits(DataBitsToStr(StrToDataBits(text))) != StrToDataBits(text) ||
        StrToParity(ParityToStr(StrToParity(text))) != StrToParity(text) ||
        StrToFlowControl(FlowControlToStr(StrToFlowControl(text))) != StrToFlowControl(text))
        std::abort();
    text::Cp1251ToUtf8(text);
    return 0;
}
