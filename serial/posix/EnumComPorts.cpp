#include "EnumComPorts.h"
#include "PortName.h"

#include "Fold.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tarvik {

namespace fs = std::filesystem;

const char* const kPortListRoot = "/sys/class/tty";

namespace {

bool IsComName(std::string_view port, unsigned* number) {
    if (port.size() < 4) return false;
    if (!text::SameFolded(port.substr(0, 3), "COM")) return false;
    unsigned n = 0;
    for (char c : port.substr(3)) {
        if (c < '0' || c > '9' || n > 100000) return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    *number = n;
    return n >= 1;
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = text::FoldLatin(c);
    return out;
}

bool IsPort(const fs::path& entry, bool realSystem) {
    std::error_code ec;
    if (!fs::exists(entry / "device" / "driver", ec)) return false;
    // A device going away loses its node under /dev a moment before its sysfs entry: a list
    // read at the moment the node goes must not keep it.
    if (realSystem && !fs::exists(fs::path("/dev") / entry.filename(), ec)) return false;
    const std::string name = entry.filename().string();
    // The 8250 driver registers ttyS0..ttyS31 whether or not a UART answers; type 0 is none.
    if (name.starts_with("ttyS")) {
        const std::string type = FirstLine(entry / "type");
        return !type.empty() && type != "0";
    }
    return true;
}

} // namespace

std::optional<std::string> DevicePathFor(std::string_view port) {
    if (port.empty() || port.find('\0') != std::string_view::npos) return std::nullopt;
    if (port.front() == '/') return std::string(port);
    unsigned n = 0;
    if (IsComName(port, &n)) return "/dev/ttyS" + std::to_string(n - 1);
    return "/dev/" + std::string(port);
}

bool PortComesBack(std::string_view port) {
    const auto path = DevicePathFor(port);
    return path && !path->starts_with("/dev/pts/");
}

std::vector<std::string> EnumComPorts(const std::string& sysfsRoot, std::string_view currentPort) {
    std::vector<std::string> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysfsRoot, ec), end; !ec && it != end; it.increment(ec))
        if (IsPort(it->path(), sysfsRoot == kPortListRoot))
            ports.push_back("/dev/" + it->path().filename().string());

    if (netport::IsNetworkPort(currentPort)) {
        // A device server's port: no list has it, and the settings file's is kept selectable.
        ports.emplace_back(currentPort);
    } else if (const auto path = DevicePathFor(currentPort)) {
        struct stat st {};
        const auto has = [&](std::string_view p) {
            return std::find(ports.begin(), ports.end(), p) != ports.end();
        };
        if (!has(*path) && !has(currentPort) && stat(path->c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode)) {
            std::error_code known;
            const fs::path real = fs::canonical(*path, known);
            // A link to a listed port (/dev/serial/by-id/...) is listed itself, so that the
            // dialog keeps the name that survives re-plugging. A device that sysfs knows and
            // turned down (a ttyS without a UART) stays out.
            const bool turnedDown = !known && !has(real.string()) &&
                                    fs::exists(fs::path(sysfsRoot) / real.filename(), known);
            if (!turnedDown) ports.emplace_back(currentPort);
        }
    }
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        const std::string fa = Folded(a), fb = Folded(b);
        return fa != fb ? fa < fb : a < b;
    });
    return ports;
}

namespace {

// The UART types of the serial core's "type" attribute, by number.
std::string UartKind(const std::string& type) {
    static const char* const names[] = {nullptr,  "8250",  "16450",   "16550", "16550A",
                                        "Cirrus", "16650", "16650V2", "16750", "Startech",
                                        "16C950", "16654", "16850",   "RSA",   "NS16550A"};
    if (type.empty() || type.find_first_not_of("0123456789") != std::string::npos ||
        type.size() > 3)
        return {};
    const unsigned n = static_cast<unsigned>(std::stoi(type));
    if (n == 0) return {};
    if (n < std::size(names) && names[n]) return std::string(names[n]) + " UART";
    return "UART type " + type;
}

} // namespace

PortDetails DescribeComPort(const std::string& device, const std::string& sysfsRoot) {
    if (netport::IsNetworkPort(device)) return NetPortDetails(device);
    PortDetails d;
    // A link (/dev/serial/by-id/...) is described as the device it leads to.
    std::error_code ec;
    fs::path real = fs::canonical(device, ec);
    if (ec) real = device;
    const fs::path entry = fs::path(sysfsRoot) / real.filename();
    d.kind = real.string().starts_with("/dev/pts/") ? "pseudo-terminal"
                                                    : UartKind(FirstLine(entry / "type"));
    fs::path dir = fs::canonical(entry / "device", ec);
    // Current kernels put the serial core's own devices ("port", then "ctrl", on the
    // serial-base bus) between a tty and the device whose driver runs the UART.
    for (int up = 0; !ec && up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        std::error_code none;
        const fs::path driver = fs::read_symlink(dir / "driver", none);
        if (none) break;
        if (driver.parent_path().parent_path().filename() == "serial-base") continue;
        d.driver = driver.filename().string();
        break;
    }
    // A USB adapter's identity sits on the USB device, a few levels above the tty's device.
    dir = fs::canonical(entry / "device", ec);
    for (int up = 0; !ec && up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            d.vendorId = FirstLine(dir / "idVendor");
            d.productId = FirstLine(dir / "idProduct");
            d.manufacturer = FirstLine(dir / "manufacturer");
            d.product = FirstLine(dir / "product");
            d.serial = FirstLine(dir / "serial");
            break;
        }
    }
    return d;
}

} // namespace tarvik
