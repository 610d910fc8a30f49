// What a port is, in words, and the adapter selector: the same on every platform, over what the
// platform's port list tells.

#include "EnumComPorts.h"

#include "Fold.h"
#include "PortName.h"

namespace tarvik {

// Fills in only the kind: a name that does not parse still gets a description, with the parser's
// reason in it.
PortDetails NetPortDetails(const std::string& name) {
    PortDetails d;
    std::string problem;
    const auto port = netport::ParseNetPort(name, problem);
    if (!port)
        d.kind = "device server port (" + problem + ")";
    else
        d.kind = port->kind == netport::Kind::kRfc2217
                     ? "device server, RFC 2217 (the line set from here)"
                     : "device server, raw TCP (the line set at the server)";
    return d;
}

// Joins the parts that are known with ", ": product "Bridge", maker "Acme", ids 1A2B and 3C4D and
// serial 77 give "Bridge, Acme, 1A2B:3C4D, serial 77". The kind stands in only when there is no
// product.
std::string PortDescription(const PortDetails& d) {
    std::string text = !d.product.empty() ? d.product : d.kind;
    // The maker, unless the name already says it ("FTDI FT232R" from FTDI).
    if (!d.manufacturer.empty() && text.find(d.manufacturer) == std::string::npos)
        text += (text.empty() ? "" : ", ") + d.manufacturer;
    // The driver's name is a last resort, when product, kind and maker are all empty.
    if (text.empty()) text = d.driver;
    if (!d.vendorId.empty()) text += (text.empty() ? "" : ", ") + d.vendorId + ":" + d.productId;
    if (!d.serial.empty()) text += (text.empty() ? "serial " : ", serial ") + d.serial;
    return text;
}

namespace {

// Keeps empty parts, which ParseUsbSelector relies on to see a missing field: "a::b" gives three
// parts, and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char by) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(by, start);
        // For the last part `end` is npos, and substr cuts the oversized length to what remains.
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Exactly four hex digits: "403" fails where "0403" passes.
bool IsHexId(const std::string& id) {
    if (id.size() != 4) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (text::FoldLatin(c) >= 'A' && text::FoldLatin(c) <= 'F')))
            return false;
    return true;
}

} // namespace

// The serial is optional, but "usb:0403:6001:" is refused, since an empty serial later means any
// adapter with these ids. A serial that holds a colon makes a fourth part and is refused too.
std::optional<UsbSelector> ParseUsbSelector(std::string_view text) {
    if (text.size() < 4 || !text::SameFolded(text.substr(0, 4), "usb:")) return std::nullopt;
    const std::vector<std::string> parts = Split(text.substr(4), ':');
    if ((parts.size() != 2 && parts.size() != 3) || !IsHexId(parts[0]) || !IsHexId(parts[1]) ||
        (parts.size() == 3 && parts[2].empty()))
        return std::nullopt;
    return UsbSelector{parts[0], parts[1], parts.size() == 3 ? parts[2] : std::string()};
}

// Gives a port only when exactly one matches; `problem` is written only when none is given.
std::optional<std::string> SelectUsbPort(const UsbSelector& selector, std::string& problem,
                                         const std::string& root) {
    std::string name = "usb:" + selector.vendorId + ":" + selector.productId;
    if (!selector.serial.empty()) name += ":" + selector.serial;
    std::vector<std::string> matches;
    std::string candidates;
    for (const auto& port : EnumComPorts(root)) {
        const PortDetails d = DescribeComPort(port, root);
        // A port without a vendor id is neither matched nor listed among the candidates.
        if (d.vendorId.empty()) continue;
        if (!candidates.empty()) candidates += "; ";
        candidates += port + " (" + PortDescription(d) + ")";
        // The ids match in either case, the serial only exactly.
        if (text::SameFolded(d.vendorId, selector.vendorId) &&
            text::SameFolded(d.productId, selector.productId) &&
            (selector.serial.empty() || d.serial == selector.serial))
            matches.push_back(port);
    }
    if (matches.size() == 1) return matches[0];
    if (matches.empty())
        problem =
            "no USB adapter matches " + name +
            (candidates.empty() ? "; none is plugged in" : "; the USB adapters: " + candidates);
    else
        problem = name + " matches " + std::to_string(matches.size()) +
                  " adapters; add the serial number (usb:VID:PID:SERIAL): " + candidates;
    return std::nullopt;
}

} // namespace tarvik
