#include "AddressProtocol.h"

namespace tarvik::protocol {

namespace {
// Past four bytes no result is possible until the next "!", so bytes beyond the fifth change
// nothing anyone can see; dropping them keeps a noisy line from growing the buffer without end.
constexpr std::size_t kBufferCap = 5;
constexpr std::size_t kReplyLength = 4;
} // namespace

Text ReadAddressFrame() {
    Text frame(kReadHead);
    frame += kFrameEnd;
    return frame;
}

Text WriteAddressFrame(std::string_view address) {
    Text frame(kWriteHead);
    frame += address;
    frame += kFrameEnd;
    return frame;
}

std::optional<std::string_view> CheckNewAddress(std::string_view typed) {
    if (typed.size() != 1) return kBadAddressMessage;
    return std::nullopt;
}

bool AddressReadsBack(char address) {
    const auto byte = static_cast<unsigned char>(address);
    // 0xA0 is the no-break space of Windows-1251, and 0x98, which the code page leaves
    // unassigned, stands for the control character U+0098.
    return byte > 0x20 && byte != 0x7F && byte != 0x98 && byte != 0xA0 && address != kReplyStart;
}

std::optional<Reply> AssemblerStep(std::string_view delivered, Text& rxChar, Text& rxBuffer) {
    rxChar.assign(delivered);
    if (rxChar.size() == 1 && rxChar[0] == kReplyStart) {
        rxBuffer.clear();
        rxChar.clear();
    }
    if (rxBuffer.size() < kBufferCap) rxBuffer += rxChar.substr(0, kBufferCap - rxBuffer.size());
    if (rxBuffer.size() != kReplyLength || rxBuffer.find(kReplyMarker) == Text::npos)
        return std::nullopt;
    const char address = rxBuffer[kReplyLength - 1];
    Text label(kLabelPrefix);
    label += address;
    return Reply{address, std::move(label), rxBuffer};
}

std::optional<Reply> AssembleBatch(std::string_view batch, Text& rxChar, Text& rxBuffer) {
    if (batch.empty()) return AssemblerStep({}, rxChar, rxBuffer);
    std::optional<Reply> last;
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (auto reply = AssemblerStep(batch.substr(i, 1), rxChar, rxBuffer))
            last = std::move(reply);
    return last;
}

} // namespace tarvik::protocol
