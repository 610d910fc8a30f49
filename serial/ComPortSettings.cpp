// LoadSettings and StoreSettings of TComPort: the basic group of line settings in one INI
// section named after the component.

#include "ComPort.h"
#include "ComStrings.h"
#include "IniFile.h"

namespace tarvik {

namespace {
constexpr const char* kLoadFailed = "Failed to load settings";
constexpr const char* kStoreFailed = "Failed to store settings";
constexpr int kDefaultCustomRate = 9600;
} // namespace

void TComPort::LoadSettings(TStoreType kind, const std::string& location) {
    bool failed = false;
    BeginUpdate();
    try {
        if (kind != stIniFile)
            throw EComPort(CE_LoadFailed, kLoadFailed); // no registry on this platform
        TIniFile ini(location);
        if (StoredProps.Contains(spBasic)) {
            // A missing key keeps what the component holds.
            Port = ini.ReadString(Name, "Port", Port);
            BaudRate = StrToBaudRate(ini.ReadString(Name, "BaudRate", BaudRateToStr(BaudRate)));
            if (BaudRate == brCustom)
                CustomBaudRate = ini.ReadInteger(Name, "CustomBaudRate", kDefaultCustomRate);
            StopBits = StrToStopBits(ini.ReadString(Name, "StopBits", StopBitsToStr(StopBits)));
            DataBits = StrToDataBits(ini.ReadString(Name, "DataBits", DataBitsToStr(DataBits)));
            Parity.Bits = StrToParity(ini.ReadString(Name, "Parity", ParityToStr(Parity.Bits)));
            FlowControl.SetFlowControl(StrToFlowControl(
                ini.ReadString(Name, "FlowControl", FlowControlToStr(FlowControl.FlowControl()))));
        }
    } catch (...) {
        failed = true;
    }
    try {
        EndUpdate();
    } catch (...) {
        failed = true;
    }
    if (failed) throw EComPort(CE_LoadFailed, kLoadFailed);
}

void TComPort::StoreSettings(TStoreType kind, const std::string& location) {
    storeFailure_ = 0;
    try {
        if (kind != stIniFile) throw EComPort(CE_StoreFailed, kStoreFailed);
        TIniFile ini(location);
        if (StoredProps.Contains(spBasic)) {
            ini.WriteString(Name, "Port", Port);
            ini.WriteString(Name, "BaudRate", BaudRateToStr(BaudRate));
            if (BaudRate == brCustom) ini.WriteInteger(Name, "CustomBaudRate", CustomBaudRate);
            ini.WriteString(Name, "StopBits", StopBitsToStr(StopBits));
            ini.WriteString(Name, "DataBits", DataBitsToStr(DataBits));
            ini.WriteString(Name, "Parity", ParityToStr(Parity.Bits));
            ini.WriteString(Name, "FlowControl", FlowControlToStr(FlowControl.FlowControl()));
        }
        // One replace of the file for the whole group: a failure leaves it as it was.
        ini.UpdateFile();
    } catch (const EIniFileException& e) {
        // The user is told only that the store failed; the INI facility's own words stay here,
        // its system error kept for a caller that tells causes.
        storeFailure_ = e.SystemError();
        throw EComPort(CE_StoreFailed, kStoreFailed);
    } catch (...) {
        throw EComPort(CE_StoreFailed, kStoreFailed);
    }
}

} // namespace tarvik
