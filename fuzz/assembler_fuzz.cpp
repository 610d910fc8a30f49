// Any bytes from the line: the assembler keeps its invariants and never grows without end.
#include "AddressProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace tarvik::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Text rxChar, rxBuffer;
    for (std::size_t i = 0; i < size; ++i) {
        const auto r = AssemblerStep(Text(1, static_cast<char>(data[i])), rxChar, rxBuffer);
        if (rxBuffer.find('!') != Text::npos || rxBuffer.size() > 5) std::abort();
        if (r && (r->assembled.size() != 4 || r->assembled.find("adr") == Text::npos ||
                  r->address != r->assembled[3]))
            std::abort();
    }
    return 0;
}
