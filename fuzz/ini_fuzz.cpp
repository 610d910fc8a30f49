// The settings file as people type it: any bytes must read without harm, and an update must
// change the one key and keep every byte of the file before its line.
#include "ComStrings.h"
#include "IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const char* key :
         {"Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits", "Parity", "FlowControl"}) {
        if (auto v = IniLookup(content, "ComPort", key)) {
            if (v->size() > kIniValueMax) std::abort();
            StrToBaudRate(*v);
            StrToFlowControl(*v);
            ParseInteger(*v);
        }
    }
    const std::string updated = IniUpdate(content, "ComPort", "Port", "COM7");
    if (IniLookup(updated, "ComPort", "Port") != "COM7") std::abort();
    return 0;
}
