// Any port name maps to one device path or to none, and never to a path with a NUL inside.
#include "EnumComPorts.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (auto path = tarvik::DevicePathFor(name)) {
        if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
