#pragma once
// The names of a port on a device server, as pyserial and its users write them:
// "rfc2217://HOST:PORT" (Telnet with RFC 2217: the line's settings are ours to set) and
// "socket://HOST:PORT" (the line's bytes alone: its settings are the server's). HOST is a name,
// an IPv4 address or an IPv6 one in brackets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::netport {

enum class Kind { kRfc2217, kSocket };

struct NetPort {
    Kind kind = Kind::kSocket;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};

// Whether the text names a port on a device server (its scheme and colon, in any letter case),
// well formed or not: such a name is never a device's.
bool IsNetworkPort(std::string_view text);

// The port a network name names; nullopt with `problem` saying what is wrong with it (no port,
// port 0 or above 65535, an empty host …) when it is malformed or no network name.
std::optional<NetPort> ParseNetPort(std::string_view text, std::string& problem);

// The name as the user would write it again: the scheme in lower case.
std::string NetPortName(const NetPort& port);

} // namespace tarvik::netport
