#pragma once
// The serial ports of this machine, as names that TComPort::Open accepts, sorted without regard
// to letter case as plain text, and what the system tells of each. Each platform reads its own
// list (sysfs on Linux) anew at every call; no port is ever opened to probe it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Where the platform reads its port list (the tty class folder of sysfs on Linux); tests pass a
// made-up one.
extern const char* const kPortListRoot;

// The system's ports, plus `currentPort` when it names an existing serial device that the list
// lacks (a virtual port, a by-id link to an adapter): the setup dialog keeps it selectable
// instead of emptying it.
std::vector<std::string> EnumComPorts(const std::string& root = kPortListRoot,
                                      std::string_view currentPort = {});

// What the system tells of a port, for telling two adapters apart: the driver that runs it and,
// for a USB adapter, its vendor and product ids (hexadecimal, as "0403" and "6001"), maker,
// product name and serial number. Empty where the system has nothing.
struct PortDetails {
    std::string driver, vendorId, productId, manufacturer, product, serial;
};
PortDetails DescribeComPort(const std::string& device, const std::string& root = kPortListRoot);

// The device a port name stands for. On Linux: "/..." as it stands, "COMn" (n >= 1, any case)
// the n-th standard port /dev/ttyS(n-1), so settings files from Windows keep working, anything
// else a device under /dev. nullopt for a name that can name no device (empty, or holding a
// NUL).
std::optional<std::string> DevicePathFor(std::string_view port);

} // namespace tarvik
