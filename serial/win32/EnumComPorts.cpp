// The port list from the registry, and what a port name stands for, on Windows.

#include "EnumComPorts.h"

#include <algorithm>
#include <windows.h>

namespace tarvik {

const char* const kPortListRoot = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::vector<std::string> EnumComPorts(const std::string& root, std::string_view) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    // No key (no serial port on the system): an empty list, and nothing to say.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        // The first failure ends the list: ERROR_NO_MORE_ITEMS normally, a value too long for
        // its buffer the same way, with the names gathered so far.
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        // The data, not the name, is the port; less its last character, the terminating zero.
        ports.emplace_back(reinterpret_cast<const char*>(data), dataSize > 0 ? dataSize - 1 : 0);
    }
    RegCloseKey(key);
    // Alphabetically without regard to letter case, by the user's locale, as plain text: COM10
    // comes before COM2.
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), int(a.size()),
                              b.data(), int(b.size())) == CSTR_LESS_THAN;
    });
    return ports;
}

PortDetails DescribeComPort(const std::string&, const std::string&) {
    return {};
}

std::optional<std::string> DevicePathFor(std::string_view port) {
    if (port.empty() || port.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(port);
}

} // namespace tarvik
