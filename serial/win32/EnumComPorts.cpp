// The port list from the registry, and what a port name stands for, on Windows.

#include "EnumComPorts.h"

#include "Cp1251.h"
#include "DeviceId.h"
#include "PortName.h"
#include "Unicode.h"

#include <algorithm>
#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace tarvik {

const char* const kPortListRoot = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

namespace {

// Each value of the port list: its name (the port's device, \Device\Serial0) and its data,
// the port; until `take` gives false.
template <class Take> void ForEachListed(const std::string& root, Take take) {
    HKEY key = nullptr;
    // No key (no serial port on the system): an empty list, and nothing to say.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        // A value too long for the buffers is no port this program could open: it is passed
        // over and the list goes on. Any other failure (ERROR_NO_MORE_ITEMS) ends it.
        const LONG status =
            RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, data, &dataSize);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        // The data, not the name, is the port; less its last character, the terminating zero.
        const std::string port(reinterpret_cast<const char*>(data),
                               dataSize > 0 ? dataSize - 1 : 0);
        if (!take(std::string(name, nameSize), port)) break;
    }
    RegCloseKey(key);
}

} // namespace

bool PortComesBack(std::string_view) {
    return true; // a COM name stays with its adapter
}

std::vector<std::string> EnumComPorts(const std::string& root, std::string_view currentPort) {
    std::vector<std::string> ports;
    ForEachListed(root, [&](const std::string&, const std::string& port) {
        ports.push_back(port);
        return true;
    });
    // A device server's port: no list has it, and the settings file's is kept selectable.
    if (netport::IsNetworkPort(currentPort)) ports.emplace_back(currentPort);
    // Alphabetically without regard to letter case, by the user's locale, as plain text: COM10
    // comes before COM2.
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), int(a.size()),
                              b.data(), int(b.size())) == CSTR_LESS_THAN;
    });
    return ports;
}

namespace serial {

namespace {

// Four hexadecimal digits after `key` ("VID_", "PID_"), or empty.
std::string HexAfter(std::string_view id, std::string_view key) {
    const auto at = id.find(key);
    if (at == std::string_view::npos || id.size() < at + key.size() + 4) return {};
    const std::string hex(id.substr(at + key.size(), 4));
    return hex.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos ? hex
                                                                                : std::string();
}

} // namespace

UsbIds ParseDeviceInstanceId(std::string_view id) {
    UsbIds ids;
    ids.vendorId = HexAfter(id, "VID_");
    ids.productId = HexAfter(id, "PID_");
    if (ids.vendorId.empty() || ids.productId.empty()) return {};
    if (id.starts_with("FTDIBUS\\")) {
        // VID_xxxx+PID_yyyy+SERIALc\nnnn: the serial number, then the channel's letter.
        const auto plus = id.find('+', id.find("PID_"));
        const auto end = id.find('\\', plus);
        if (plus != std::string_view::npos && end != std::string_view::npos && end > plus + 2)
            ids.serial = std::string(id.substr(plus + 1, end - plus - 2));
    } else if (id.starts_with("USB\\")) {
        const auto last = id.rfind('\\');
        const std::string_view tail = id.substr(last + 1);
        // Windows makes one up, with "&" in it, for a device without a serial number.
        if (last > 4 && tail.find('&') == std::string_view::npos) ids.serial = std::string(tail);
    }
    return ids;
}

} // namespace serial

namespace {

std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t value[512] = L"";
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, nullptr,
                                           reinterpret_cast<BYTE*>(value),
                                           sizeof value - sizeof(wchar_t), nullptr))
        return {};
    return value;
}

// The name under which the system lists the port in SERIALCOMM (\Device\VCP0), which names
// its driver's device, without \Device\.
std::string ListedName(const std::string& port, const std::string& root) {
    std::string found;
    ForEachListed(root, [&](const std::string& name, const std::string& listed) {
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, listed.c_str(), -1, port.c_str(),
                           -1) == CSTR_EQUAL)
            found = name;
        return found.empty();
    });
    if (found.rfind("\\Device\\", 0) == 0) found.erase(0, 8);
    return found;
}

} // namespace

PortDetails DescribeComPort(const std::string& device, const std::string& root) {
    if (netport::IsNetworkPort(device)) return NetPortDetails(device);
    PortDetails d;
    d.driver = ListedName(device, root);
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return d;
    const std::wstring wanted(device.begin(), device.end());
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[64] = L"";
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool match =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ &&
            CompareStringOrdinal(name, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
        RegCloseKey(key);
        if (!match) continue;
        // "USB-SERIAL CH340 (COM7)": the port's name is shown beside it already.
        std::wstring friendly = Property(set, info, SPDRP_FRIENDLYNAME);
        const std::wstring suffix = L" (" + wanted + L")";
        if (friendly.size() > suffix.size() &&
            CompareStringOrdinal(friendly.c_str() + friendly.size() - suffix.size(), -1,
                                 suffix.c_str(), -1, TRUE) == CSTR_EQUAL)
            friendly.resize(friendly.size() - suffix.size());
        d.kind = text::WideToUtf8(friendly);
        d.manufacturer = text::WideToUtf8(Property(set, info, SPDRP_MFG));
        wchar_t instance[512] = L"";
        if (SetupDiGetDeviceInstanceIdW(set, &info, instance, 511, nullptr)) {
            const serial::UsbIds ids = serial::ParseDeviceInstanceId(text::WideToUtf8(instance));
            d.vendorId = ids.vendorId;
            d.productId = ids.productId;
            d.serial = ids.serial;
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return d;
}

std::optional<std::string> DevicePathFor(std::string_view port) {
    if (port.empty() || port.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(port);
}

} // namespace tarvik
