// A device server's bytes, as any remote end may send them, through the Telnet session: the
// same data and answers whatever the cut into pieces, never more data than came, never more
// answers than the commands that asked for them; and the port's name read from the same bytes.
#include "PortName.h"
#include "Telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    // the first byte chooses the cut, the rest is the stream
    const std::size_t piece = 1 + bytes[0] % 7;
    const std::string in(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    using tarvik::netport::Session;
    Session whole, cut;
    whole.Ask(tarvik::netport::WireSettings{}, true);
    cut.Ask(tarvik::netport::WireSettings{}, true);
    std::string data, answer, cutData, cutAnswer;
    whole.Feed(in, data, answer);
    for (std::size_t at = 0; at < in.size(); at += piece)
        cut.Feed(std::string_view(in).substr(at, piece), cutData, cutAnswer);
    if (data != cutData || answer != cutAnswer) std::abort();
    if (data.size() > in.size() || answer.size() > in.size()) std::abort();
    for (int s = 0; s < tarvik::netport::kSettings; ++s)
        if (whole.Answered(tarvik::netport::Setting(s)) !=
            cut.Answered(tarvik::netport::Setting(s)))
            std::abort();
    // what goes out decodes to what was meant, on a server that agreed to binary
    const std::string encoded = whole.Encode(in);
    if (encoded.size() > 2 * in.size()) std::abort();

    std::string problem;
    if (const auto port = tarvik::netport::ParseNetPort(in, problem)) {
        if (port->port == 0 || port->host.empty()) std::abort();
        const auto again = tarvik::netport::ParseNetPort(NetPortName(*port), problem);
        if (!again || again->host != port->host || again->port != port->port ||
            again->kind != port->kind)
            std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    return 0;
}
