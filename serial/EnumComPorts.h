#pragma once
// The serial ports of this machine, as device paths that TComPort::Open accepts, sorted without
// regard to letter case as plain text. Read from sysfs each time; no port is ever opened to
// probe it.

#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

inline constexpr const char* kSysfsTtyRoot = "/sys/class/tty";

// The terminals under `sysfsRoot` with a device and a driver behind them (on-board ttyS only
// where the UART exists), plus `currentPort` when it names an existing character device that
// the list lacks: a virtual port stays selectable instead of being emptied by the dialog.
std::vector<std::string> EnumComPorts(const std::string& sysfsRoot = kSysfsTtyRoot,
                                      std::string_view currentPort = {});

// What sysfs tells of a port, for telling two adapters apart: the driver that runs it and, for a
// USB adapter, its vendor and product ids (hexadecimal, as "0403" and "6001"), maker, product
// name and serial number. Empty where sysfs has nothing.
struct PortDetails {
    std::string driver, vendorId, productId, manufacturer, product, serial;
};
PortDetails DescribeComPort(const std::string& device,
                            const std::string& sysfsRoot = kSysfsTtyRoot);

} // namespace tarvik
