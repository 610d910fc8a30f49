// Any bytes from the line, with frames sent at any points: the scanner never fails, takes an
// address only out of "!adr" and the byte after it, leaves no byte unaccounted twice, and a
// reply it found in the bytes so far is still a reply once more bytes come.
#include "AddressProtocol.h"
#include "LineScan.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarvik::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says where frames went out: each of its bits, a frame at a sixteenth of the
    // bytes further on (the read-address frame, whose echo may come back).
    const std::string frame = ReadAddressFrame();
    const std::string heard(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<SentFrame> sent;
    for (int bit = 0; bit < 8; ++bit)
        if (data[0] & (1u << bit)) sent.push_back({heard.size() * bit / 8, frame});
    const LineVerdict whole = ScanLine(heard, sent);
    std::vector<bool> used(heard.size(), false);
    for (const auto& r : whole.replies) {
        if (heard.compare(r.begin, 4, "!adr") != 0 || heard[r.begin + 4] != r.address) std::abort();
        for (std::size_t i = r.begin; i < r.begin + 5; ++i) {
            if (used[i]) std::abort();
            used[i] = true;
        }
    }
    for (const auto& n : whole.noise)
        for (std::size_t i = n.begin; i < n.begin + n.bytes.size(); ++i) {
            if (i >= heard.size() || used[i] || heard[i] != n.bytes[i - n.begin]) std::abort();
            used[i] = true;
        }
    // every prefix: its replies are the whole's, begun at the same places
    for (std::size_t cut = 0; cut < heard.size(); cut += 1 + heard.size() / 16) {
        std::vector<SentFrame> before;
        for (const auto& s : sent)
            if (s.at <= cut) before.push_back(s);
        const LineVerdict part = ScanLine(std::string_view(heard).substr(0, cut), before);
        for (const auto& r : part.replies) {
            bool found = false;
            for (const auto& w : whole.replies)
                found = found || (w.begin == r.begin && w.address == r.address);
            if (!found) std::abort();
        }
    }
    return 0;
}
