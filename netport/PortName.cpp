#include "PortName.h"

#include <algorithm>

namespace tarvik::netport {

namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kSocket = "socket://";

bool StartsFolded(std::string_view text, std::string_view head) {
    if (text.size() < head.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != head[i]) return false;
    }
    return true;
}

// A host name's characters (letters, digits, '-', '.', '_' that some plants' names carry), or
// an IPv4 address, which is made of the same; anything else (a blank, a slash, a '@' of a
// user, a control byte) is no host a resolver should be handed.
bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool Ipv6Char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

} // namespace

bool IsNetworkPort(std::string_view text) {
    // (by the scheme and its colon: "rfc2217:/host:1" is a network name written wrong, not a
    // device under /dev)
    return StartsFolded(text, kRfc2217.substr(0, 8)) || StartsFolded(text, kSocket.substr(0, 7));
}

std::optional<NetPort> ParseNetPort(std::string_view text, std::string& problem) {
    NetPort out;
    std::string_view rest;
    if (StartsFolded(text, kRfc2217)) {
        out.kind = Kind::kRfc2217;
        rest = text.substr(kRfc2217.size());
    } else if (StartsFolded(text, kSocket)) {
        out.kind = Kind::kSocket;
        rest = text.substr(kSocket.size());
    } else {
        problem = "a device server's port is rfc2217://HOST:PORT or socket://HOST:PORT";
        return std::nullopt;
    }
    // pyserial's names may carry options after the port ("?logging=debug"): none is ours, and
    // one silently dropped would be a setting the user believes in.
    if (rest.find_first_of("?/") != std::string_view::npos) {
        problem = "nothing may follow the port number (HOST:PORT)";
        return std::nullopt;
    }
    std::string_view host, number;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            problem = "an IPv6 address must end with ']' ([::1]:PORT)";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), Ipv6Char) ||
            host.find(':') == std::string_view::npos) {
            problem = "not an IPv6 address between the brackets";
            return std::nullopt;
        }
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':') {
            problem = "no port number after the host (HOST:PORT)";
            return std::nullopt;
        }
        number = rest.substr(1);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            problem = "no port number after the host (HOST:PORT)";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        number = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            problem = "an IPv6 address goes in brackets ([::1]:PORT)";
            return std::nullopt;
        }
        if (host.empty()) {
            problem = "no host before the port number (HOST:PORT)";
            return std::nullopt;
        }
        if (!std::all_of(host.begin(), host.end(), HostChar)) {
            problem = "a host is a name or an address of letters, digits, '-' and '.'";
            return std::nullopt;
        }
    }
    if (number.empty() || number.size() > 5 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        problem = "the port is a number from 1 to 65535";
        return std::nullopt;
    }
    unsigned long value = 0;
    for (char c : number)
        value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value == 0 || value > 65535) {
        problem = "the port is a number from 1 to 65535";
        return std::nullopt;
    }
    out.host = std::string(host);
    out.port = static_cast<std::uint16_t>(value);
    return out;
}

std::string NetPortName(const NetPort& port) {
    const bool v6 = port.host.find(':') != std::string::npos;
    return std::string(port.kind == Kind::kRfc2217 ? kRfc2217 : kSocket) +
           (v6 ? "[" + port.host + "]" : port.host) + ":" + std::to_string(port.port);
}

} // namespace tarvik::netport
