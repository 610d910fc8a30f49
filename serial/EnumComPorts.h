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

// What the system tells of a port, for telling two adapters apart: the driver that runs it;
// what kind of port it is where nothing better is known (Linux: "16550A UART",
// "pseudo-terminal"; Windows: the device's friendly name); and, for a USB adapter, its vendor and
// product ids (hexadecimal, as "0403" and "6001"), maker, product name and serial number. Empty
// where the system has nothing. UTF-8.
struct PortDetails {
    std::string driver, kind, vendorId, productId, manufacturer, product, serial;
};
PortDetails DescribeComPort(const std::string& device, const std::string& root = kPortListRoot);

// What a device server's port name tells of it (its kind as the description); the platforms'
// DescribeComPort give it for such a name.
PortDetails NetPortDetails(const std::string& name);

// One line for a person: "FT232R USB UART, FTDI, 0403:6001, serial A10K1ABC", else the kind,
// else the driver; empty when nothing is known.
std::string PortDescription(const PortDetails& details);

// An adapter chosen by what it is rather than where it is plugged in: "usb:VID:PID" or
// "usb:VID:PID:SERIAL", the ids in four hexadecimal digits of any letter case. nullopt when
// `text` is not one.
struct UsbSelector {
    std::string vendorId, productId, serial;
};
std::optional<UsbSelector> ParseUsbSelector(std::string_view text);

// The one port the selector matches; nullopt with `problem` saying why not (none matches, or
// several do), naming the USB adapters there are.
std::optional<std::string> SelectUsbPort(const UsbSelector& selector, std::string& problem,
                                         const std::string& root = kPortListRoot);

// Whether the device that comes under this name after the old one went away may be opened as
// the same port: on Linux not for a pseudo-terminal, whose number goes to the next terminal
// opened (someone's session); a link to one names what its maker points it at.
bool PortComesBack(std::string_view port);

// The device a port name stands for. On Linux: "/..." as it stands, "COMn" (n >= 1, any case)
// the n-th standard port /dev/ttyS(n-1), so settings files from Windows keep working, anything
// else a device under /dev. nullopt for a name that can name no device (empty, or holding a
// NUL).
std::optional<std::string> DevicePathFor(std::string_view port);

} // namespace tarvik
