#pragma once
// A device instance id as Windows names USB serial adapters, read for the adapter's identity:
//   USB\VID_0403&PID_6001\A10K1ABC          (the last part is the serial number)
//   USB\VID_1A86&PID_7523\5&2F1A4C3B&0&2    (made up by Windows: no serial number)
//   FTDIBUS\VID_0403+PID_6001+A10K1ABCA\0000 (FTDI's own driver: serial plus channel letter)

#include <string>
#include <string_view>

namespace tarvik::serial {

struct UsbIds {
    std::string vendorId, productId, serial; // empty where the id has none
};

UsbIds ParseDeviceInstanceId(std::string_view id);

} // namespace tarvik::serial
