// The Windows side, under Wine: the engine against a fake of the serial functions (the paths
// Wine cannot show), the port list from the registry, and the settings file on Windows files.

#include "ComPort.h"
#include "Console.h"
#include "ConsoleState.h"
#include "DeviceId.h"
#include "EnumComPorts.h"
#include "IniFileIO.h"
#include "LongPath.h"
#include "PortListWatch.h"
#include "SharedFile.h"
#include "Unicode.h"
#include "Version.h"
#include "Win32Line.h"
#include "Win32Native.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tarvik;
using namespace tarvik::serial;
using namespace tarvik::cli;

namespace {

// What the fake device does: each call's failure (0: it succeeds), and what it was given.
struct FakeDevice {
    DWORD openError = 0, setupError = 0, stateError = 0, timeoutsError = 0, modemError = 0,
          purgeError = 0;
    DWORD waitError = 0;    // what the completion of the waiting read reports
    std::string arriving;   // what the next completion delivers: its first byte, then the rest
    bool completed = false; // the waiting read has completed
    int reads = 0;          // one-byte reads issued (the wait armed)
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool closed = false;
    HANDLE event = nullptr; // the waiting read's
    char* waitBuffer = nullptr;
};
FakeDevice* g = nullptr;
const HANDLE kDevice = reinterpret_cast<HANDLE>(0x1234);

BOOL Fail(DWORD error) {
    if (error == 0) return TRUE;
    SetLastError(error);
    return FALSE;
}

Win32Api FakeApi() {
    Win32Api api = SystemApi();
    api.CreateFileW =
        [](LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
            WINAPI -> HANDLE { return Fail(g->openError) ? kDevice : INVALID_HANDLE_VALUE; };
    api.CloseHandle = [](HANDLE) WINAPI -> BOOL {
        g->closed = true;
        return TRUE;
    };
    api.SetupComm = [](HANDLE, DWORD, DWORD) WINAPI -> BOOL { return Fail(g->setupError); };
    api.GetCommState = [](HANDLE, LPDCB dcb) WINAPI -> BOOL {
        dcb->wReserved = 0x5A5A; // a field of the driver's that is not ours to touch
        return TRUE;
    };
    api.SetCommState = [](HANDLE, LPDCB dcb) WINAPI -> BOOL {
        g->dcb = *dcb;
        return Fail(g->stateError);
    };
    api.SetCommTimeouts = [](HANDLE, LPCOMMTIMEOUTS t) WINAPI -> BOOL {
        g->timeouts = *t;
        return Fail(g->timeoutsError);
    };
    api.GetCommModemStatus = [](HANDLE, LPDWORD) WINAPI -> BOOL { return Fail(g->modemError); };
    api.PurgeComm = [](HANDLE, DWORD) WINAPI -> BOOL { return Fail(g->purgeError); };
    api.ClearCommError = [](HANDLE, LPDWORD errors, LPCOMSTAT stat) WINAPI -> BOOL {
        *errors = 0;
        *stat = {};
        stat->cbInQue = g->arriving.size() > 1 ? DWORD(g->arriving.size() - 1) : 0;
        return TRUE;
    };
    api.ReadFile = [](HANDLE, LPVOID buffer, DWORD n, LPDWORD, LPOVERLAPPED ov) WINAPI -> BOOL {
        if (n == 1) { // the wait for the next byte; as the system does, it resets its event
            ++g->reads;
            g->event = ov->hEvent;
            g->waitBuffer = static_cast<char*>(buffer);
            g->completed = false;
            ResetEvent(ov->hEvent);
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        // the drain of what the driver holds besides
        const std::string rest = g->arriving.substr(1, n);
        std::copy(rest.begin(), rest.end(), static_cast<char*>(buffer));
        ov->InternalHigh = rest.size();
        g->arriving.clear();
        return TRUE;
    };
    api.GetOverlappedResult = [](HANDLE, LPOVERLAPPED ov, LPDWORD got, BOOL) WINAPI -> BOOL {
        if (ov->hEvent != g->event) { // the drain
            *got = DWORD(ov->InternalHigh);
            return TRUE;
        }
        if (!g->completed) return Fail(ERROR_IO_INCOMPLETE);
        if (g->waitError) return Fail(g->waitError);
        *got = 1;
        return TRUE;
    };
    api.CancelIoEx = [](HANDLE, LPOVERLAPPED) WINAPI -> BOOL { return TRUE; };
    api.WriteFile = [](HANDLE, LPCVOID, DWORD n, LPDWORD, LPOVERLAPPED ov) WINAPI -> BOOL {
        ov->InternalHigh = n; // taken at once
        return TRUE;
    };
    return api;
}

// Bytes arrive: the waiting read completes with the first, the driver holds the rest.
void Arrive(const std::string& bytes) {
    g->arriving = bytes;
    *g->waitBuffer = bytes[0];
    g->completed = true;
    SetEvent(g->event);
}

class Engine : public testing::Test {
  protected:
    void SetUp() override { g = &device; }
    void TearDown() override {
        port.reset(); // it closes the fake device on its way
        g = nullptr;
    }
    TComPort& Port() {
        if (!port) {
            port = std::make_unique<TComPort>("ComPort", std::make_unique<Win32Line>(api));
            port->Port = "COM3";
        }
        return *port;
    }
    std::string OpenFailure() {
        try {
            Port().Open();
        } catch (const EComPort& e) {
            return e.Message();
        }
        return {};
    }
    FakeDevice device;
    Win32Api api = FakeApi();
    std::unique_ptr<TComPort> port;
};

} // namespace

TEST_F(Engine, EveryStepOfOpenCarriesTheSystemError) {
    struct Case {
        DWORD FakeDevice::*step;
        DWORD error;
        std::string message;
        bool open;
    } cases[] = {
        // A port that another program holds: Wine opens a port twice, Windows does not.
        {&FakeDevice::openError, ERROR_ACCESS_DENIED, "Unable to open com port (Error: 5)", false},
        {&FakeDevice::setupError, ERROR_INVALID_PARAMETER, "SetupComm function failed (Error: 87)",
         false},
        {&FakeDevice::stateError, ERROR_INVALID_PARAMETER,
         "SetCommState function failed (Error: 87)", false},
        {&FakeDevice::timeoutsError, ERROR_INVALID_PARAMETER, "SetCommTimeouts failed (Error: 87)",
         false},
        // read once after the open, whose failure leaves the port open
        {&FakeDevice::modemError, ERROR_GEN_FAILURE,
         "GetCommModemStatus function failed (Error: 31)", true},
        // a device without modem lines is no failure
        {&FakeDevice::modemError, ERROR_NOT_SUPPORTED, "", true},
    };
    for (const auto& c : cases) {
        port.reset();
        device = {};
        device.*c.step = c.error;
        EXPECT_EQ(OpenFailure(), c.message);
        EXPECT_EQ(Port().Connected(), c.open) << c.message;
        EXPECT_EQ(device.closed, !c.open && c.step != &FakeDevice::openError) << c.message;
    }
}

TEST_F(Engine, TheLineIsConfiguredFromTheWholeRecord) {
    Port().Open();
    const DCB& d = device.dcb;
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_TRUE(d.fBinary);
    EXPECT_FALSE(d.fParity);
    EXPECT_FALSE(d.fOutxCtsFlow);
    EXPECT_FALSE(d.fOutxDsrFlow);
    EXPECT_EQ(d.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(d.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_FALSE(d.fOutX);
    EXPECT_FALSE(d.fInX);
    EXPECT_FALSE(d.fNull);
    EXPECT_FALSE(d.fErrorChar);
    EXPECT_FALSE(d.fAbortOnError);
    EXPECT_EQ(d.XonLim, 256);
    EXPECT_EQ(d.XoffLim, 256);
    EXPECT_EQ(d.XonChar, 17);
    EXPECT_EQ(d.XoffChar, 19);
    EXPECT_EQ(d.EvtChar, 0);
    EXPECT_EQ(d.wReserved, 0x5A5A); // what the driver reported and we do not know stays
    // a write of N bytes is bounded by 1000 + 100 x N ms; the wait for a byte returns with it
    EXPECT_EQ(device.timeouts.WriteTotalTimeoutConstant, 1000u);
    EXPECT_EQ(device.timeouts.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(device.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(device.timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);

    struct Case {
        TFlowControl flow;
        TParityBits parity;
        TStopBits stop;
        TDataBits data;
        BYTE parityByte, stopByte, size;
        bool cts, outX, inX;
        DWORD rts;
    } cases[] = {
        {fcHardware, prMark, sbTwoStopBits, dbSeven, MARKPARITY, TWOSTOPBITS, 7, true, false, false,
         RTS_CONTROL_HANDSHAKE},
        {fcSoftware, prSpace, sbOne5StopBits, dbFive, SPACEPARITY, ONE5STOPBITS, 5, false, true,
         true, RTS_CONTROL_DISABLE},
        {fcNone, prOdd, sbOneStopBit, dbSix, ODDPARITY, ONESTOPBIT, 6, false, false, false,
         RTS_CONTROL_DISABLE},
    };
    for (const auto& c : cases) {
        LineSettings s;
        s.flow.SetFlowControl(c.flow);
        s.parity.Bits = c.parity;
        s.stopBits = c.stop;
        s.dataBits = c.data;
        const DCB out = DcbFor(s, DCB{});
        EXPECT_EQ(out.Parity, c.parityByte);
        EXPECT_EQ(out.StopBits, c.stopByte);
        EXPECT_EQ(out.ByteSize, c.size);
        EXPECT_EQ(bool(out.fOutxCtsFlow), c.cts);
        EXPECT_EQ(bool(out.fOutX), c.outX);
        EXPECT_EQ(bool(out.fInX), c.inX);
        EXPECT_EQ(out.fRtsControl, c.rts);
    }
}

TEST_F(Engine, OneNotificationPerBatchAndLeftoversWaitForTheNextByte) {
    std::vector<int> counts;
    std::string taken;
    Port().OnRxChar = [&](TObject*, int count) {
        counts.push_back(count);
        std::string one;
        Port().ReadStr(one, 1);
        taken += one;
    };
    Port().Open();
    Arrive("!adr5");
    EXPECT_TRUE(Port().WaitForLine(100));
    EXPECT_EQ(counts, std::vector<int>{5});
    EXPECT_EQ(taken, "!");
    EXPECT_EQ(device.reads, 2); // the wait is armed again
    // nothing more arrived: no notification, and nothing waits busily
    EXPECT_FALSE(Port().WaitForLine(50));
    Arrive("\r");
    EXPECT_TRUE(Port().WaitForLine(100));
    EXPECT_EQ(counts, (std::vector<int>{5, 5}));
    EXPECT_EQ(taken, "!a");
}

// The errors a pulled USB adapter gives, as seen on real PCs: each is told once, the handle is
// let go at once, and the port is opened again when SERIALCOMM shows it back.
TEST_F(Engine, APulledAdapterIsToldOnceLetGoAndOpenedAgainWhenItReturns) {
    for (DWORD gone : {ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_DEVICE_NOT_CONNECTED}) {
        SCOPED_TRACE(gone);
        device = FakeDevice{};
        port.reset();
        EXPECT_TRUE(DeviceGone(static_cast<int>(gone)));
        Port().Open();
        device.waitError = gone;
        Arrive("x");
        try {
            Port().WaitForLine(100);
            ADD_FAILURE() << "no failure told";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Message(),
                      "ReadFile function failed (Error: " + std::to_string(gone) + ")");
        }
        EXPECT_TRUE(device.closed) << "the handle is kept: the adapter returns as another port";
        EXPECT_TRUE(Port().Lost());
        EXPECT_TRUE(Port().Connected());
        EXPECT_EQ(device.reads, 1); // not armed again: no loop of failing reads
        // still gone: nothing is tried until the list changes
        device.openError = ERROR_FILE_NOT_FOUND;
        EXPECT_FALSE(Port().WaitForLine(50));
        EXPECT_TRUE(Port().Lost());
        // it returns: the system lists it again
        device = FakeDevice{};
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortListRoot, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "\\Device\\tarvikTest", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM3"),
                       5);
        for (int i = 0; i < 40 && Port().Lost(); ++i)
            Port().WaitForLine(50);
        RegDeleteValueA(k, "\\Device\\tarvikTest");
        RegCloseKey(k);
        EXPECT_FALSE(Port().Lost());
        EXPECT_EQ(device.reads, 1) << "the wait is armed on the handle opened again";
        std::vector<int> counts;
        Port().OnRxChar = [&](TObject*, int count) { counts.push_back(count); };
        Arrive("!adr5");
        EXPECT_TRUE(Port().WaitForLine(100));
        EXPECT_EQ(counts, std::vector<int>{5});
    }
}

TEST_F(Engine, AWriteToALostPortTriesItOnce) {
    Port().Open();
    device.waitError = ERROR_DEVICE_NOT_CONNECTED;
    Arrive("x");
    EXPECT_THROW(Port().WaitForLine(100), EComPort);
    device.openError = ERROR_FILE_NOT_FOUND;
    try {
        Port().WriteStr("!GetAddress\r");
        ADD_FAILURE() << "a write to a port that is not back succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Message(), "Unable to open com port (Error: 2)");
    }
    device.openError = 0;
    EXPECT_EQ(Port().WriteStr("!GetAddress\r"), 12);
    EXPECT_FALSE(Port().Lost());
}

TEST(PortList, FromTheRegistryDataSortedAsPlainText) {
    const char* key = "SOFTWARE\\tarvik-test\\SERIALCOMM";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    // a value too long for any port name, listed before the others: passed over
    const std::string tooLong(300, 'X');
    struct Value {
        const char *name, *data;
    } values[] = {{"\\Device\\Serial1", "COM2"},
                  {"\\Device\\Odd0", tooLong.c_str()},
                  {"\\Device\\VCP0", "COM10"},
                  {"\\Device\\Serial0", "COM1"},
                  {"\\Device\\ProlificSerial0", "com4"}};
    for (const auto& v : values)
        RegSetValueExA(k, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data),
                       DWORD(std::strlen(v.data) + 1));
    RegCloseKey(k);
    // the data, not the value names; COM10 before COM2; letter case kept
    EXPECT_EQ(EnumComPorts(key), (std::vector<std::string>{"COM1", "COM10", "COM2", "com4"}));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    EXPECT_TRUE(EnumComPorts("SOFTWARE\\tarvik-test\\none").empty());
}

TEST(LongPaths, ALogDeeperThanMaxPathIsOpenedFromEveryForm) {
    const std::string part(60, 'd');
    std::string deep;
    for (int i = 0; i < 5; ++i)
        deep += part + "\\";
    const auto wide = [](const std::string& s) { return text::Utf8ToWide(s); };
    // short paths stay as they are; long ones are made whole, a share's with UNC
    EXPECT_EQ(provision::LongPath("log.csv"), L"log.csv");
    EXPECT_EQ(provision::LongPath("C:\\" + deep + "log.csv"),
              wide("\\\\?\\C:\\" + deep + "log.csv"));
    EXPECT_EQ(provision::LongPath("C:/" + deep + "./x/../log.csv"),
              wide("\\\\?\\C:\\" + deep + "log.csv"));
    EXPECT_EQ(provision::LongPath("\\\\server\\share\\" + deep + "log.csv"),
              wide("\\\\?\\UNC\\server\\share\\" + deep + "log.csv"));
    EXPECT_EQ(provision::LongPath("\\\\?\\C:\\" + deep + "log.csv"),
              wide("\\\\?\\C:\\" + deep + "log.csv"));

    // and a log there is made, written, read and known at its path, from a relative path and
    // from a drive path
    const std::filesystem::path top = std::filesystem::temp_directory_path() / "tarvik-long";
    std::vector<std::wstring> folders{L"\\\\?\\" + top.wstring()};
    for (int i = 0; i < 5; ++i)
        folders.push_back(folders.back() + L"\\" + wide(part));
    const std::wstring file = folders.back() + L"\\" + wide("журнал.csv");
    // (the C++ library's remove_all does not reach that deep)
    const auto clear = [&] {
        DeleteFileW(file.c_str());
        for (auto f = folders.rbegin(); f != folders.rend(); ++f)
            RemoveDirectoryW(f->c_str());
    };
    clear();
    for (const auto& folder : folders)
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    const std::string relative = deep + "журнал.csv";
    const std::string onDrive = top.string() + "\\" + relative;
    ASSERT_GT(onDrive.size(), 300u);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(top);
    for (const std::string& path : {relative, onDrive}) {
        provision::SharedFile log([](int e) { return std::to_string(e); });
        ASSERT_FALSE(log.Open(path, provision::LogFile::IfMissing::kMake)) << path;
        EXPECT_FALSE(log.Append("1\r\n", 0));
        unsigned long long size = 0;
        EXPECT_FALSE(log.Size(size));
        EXPECT_EQ(size, path == relative ? 3u : 6u);
        auto names = provision::LogFile::PathNames::kNothing;
        EXPECT_FALSE(log.CheckPath(path, names));
        EXPECT_EQ(names, provision::LogFile::PathNames::kThisFile);
    }
    std::filesystem::current_path(before);
    clear();
    EXPECT_FALSE(std::filesystem::exists(top));
}

TEST(SettingsFile, StoredAndLoadedOnWindowsFiles) {
    const auto dir = std::filesystem::temp_directory_path() / "tarvik-settings-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "tarvik.ini").string();
    { std::ofstream(path, std::ios::binary) << "; mine\r\n[ComPort]\r\nPort=COM3\r\n"; }
    TComPort port;
    port.LoadSettings(stIniFile, path);
    EXPECT_EQ(port.Port, "COM3");
    port.BaudRate = br19200;
    port.StoreSettings(stIniFile, path);
    const std::string stored = "; mine\r\n[ComPort]\r\nPort=COM3\r\nBaudRate=19200\r\n"
                               "StopBits=1\r\nDataBits=8\r\nParity=None\r\nFlowControl=None\r\n";
    EXPECT_EQ(ini::ReadAll(path), stored);
    // a read-only file refuses the store and keeps its bytes
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_THROW(port.StoreSettings(stIniFile, path), EComPort);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ini::ReadAll(path), stored);
    // and no temporary file is left behind
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // a new file takes Windows' line ends
    const std::string fresh = (dir / "new.ini").string();
    port.StoreSettings(stIniFile, fresh);
    EXPECT_EQ(ini::ReadAll(fresh).substr(0, 22), "[ComPort]\r\nPort=COM3\r\n");
    // a file Notepad saved as "Unicode" (UTF-16, with its mark) is read, and stays UTF-16
    const auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += {c, '\0'};
        return out;
    };
    const std::string unicode = (dir / "unicode.ini").string();
    { std::ofstream(unicode, std::ios::binary) << utf16("[ComPort]\r\nPort=COM7\r\n"); }
    TComPort fromUnicode;
    fromUnicode.LoadSettings(stIniFile, unicode);
    EXPECT_EQ(fromUnicode.Port, "COM7");
    fromUnicode.StoreSettings(stIniFile, unicode);
    EXPECT_EQ(ini::ReadAll(unicode),
              utf16("[ComPort]\r\nPort=COM7\r\nBaudRate=9600\r\nStopBits=1\r\nDataBits=8\r\n"
                    "Parity=None\r\nFlowControl=None\r\n"));
    std::filesystem::remove_all(dir);
}

namespace {

// A Linux path as Wine shows it to the program.
std::wstring WinePath(const std::string& path) {
    std::wstring wide = L"Z:";
    for (char c : path)
        wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return wide;
}

std::vector<char> VersionInfo(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
    return block;
}

std::wstring Widened(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

} // namespace

TEST(VersionBlock, AsTheBuiltProgramCarriesIt) {
    std::vector<char> block = VersionInfo(WinePath(TARVIK_EXE));
    ASSERT_FALSE(block.empty());
    UINT length = 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u); // 1.0.0.0, against the text's 1.1.0.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileOS, 4u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation->language, 0x0419);
    EXPECT_EQ(translation->codePage, 0x04E3);
    auto text = [&](const wchar_t* key) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041904E3\\") + key;
        return VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                              &length)
                   ? std::wstring(value)
                   : std::wstring(L"(missing)");
    };
    EXPECT_EQ(text(L"FileVersion"), Widened(TARVIK_VERSION ".0"));
    EXPECT_EQ(text(L"ProductVersion"), L"1.0.0.0");
    EXPECT_EQ(text(L"CompanyName"), L"tarvik project");
    EXPECT_EQ(text(L"Comments"), L"");
}

// Both programs, as built or (with TARVIK_PROGRAMS_DIR) as unpacked from the archive, carry the
// icon and the project's version.
TEST(Programs, CarryTheIconAndTheVersion) {
    const char* dir = std::getenv("TARVIK_PROGRAMS_DIR");
    for (const std::string& program : {std::string(TARVIK_EXE), std::string(TARVIK_CLI_EXE)}) {
        const std::string name = program.substr(program.rfind('/') + 1);
        const std::wstring path = WinePath(dir ? std::string(dir) + "/" + name : program);
        SCOPED_TRACE(name);
        HMODULE image = LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr);
        EXPECT_NE(FindResourceW(image, L"MAINICON", MAKEINTRESOURCEW(14)), nullptr); // group icon
        FreeLibrary(image);
        const std::vector<char> block = VersionInfo(path);
        ASSERT_FALSE(block.empty());
        struct Translation {
            WORD language, codePage;
        }* translation = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translation), &length));
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04X%04X\\FileVersion", translation->language,
                 translation->codePage);
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(std::wstring(value), Widened(TARVIK_VERSION ".0"));
    }
}

TEST(PortList, AnAdaptersIdentityFromItsDeviceInstanceId) {
    struct Case {
        const char* id;
        const char *vendor, *product, *serial;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A10K1ABC", "0403", "6001", "A10K1ABC"},
        {"USB\\VID_1A86&PID_7523\\5&2F1A4C3B&0&2", "1A86", "7523", ""}, // made up by Windows
        {"FTDIBUS\\VID_0403+PID_6001+A10K1ABCA\\0000", "0403", "6001", "A10K1ABC"},
        {"USB\\VID_2341&PID_0043&MI_00\\6&1A2B3C&0&0000", "2341", "0043", ""},
        {"ACPI\\PNP0501\\1", "", "", ""},
        {"USB\\VID_12&PID_34\\X", "", "", ""},
    };
    for (const auto& c : cases) {
        const tarvik::serial::UsbIds ids = tarvik::serial::ParseDeviceInstanceId(c.id);
        EXPECT_EQ(ids.vendorId, c.vendor) << c.id;
        EXPECT_EQ(ids.productId, c.product) << c.id;
        EXPECT_EQ(ids.serial, c.serial) << c.id;
    }
    // and a port the system lists, as Wine lists its mapped ports: described without failing
    tarvik::PortDetails details = tarvik::DescribeComPort("COM99");
    EXPECT_EQ(tarvik::PortDescription(details), "");
}

namespace tarvik {
void InstallWin32Layer();
}

TEST(PortList, ChangesAreToldThroughTheMessageLoop) {
    tarvik::InstallWin32Layer();
    const char* parent = "SOFTWARE\\tarvik-test\\watch";
    const std::string list = std::string(parent) + "\\SERIALCOMM";
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, parent);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parent, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    int told = 0;
    auto watch = tarvik::WatchPortList([&] { ++told; }, list);
    ASSERT_NE(watch, nullptr);
    auto pump = [&](int ms, const std::function<bool()>& until) {
        for (const DWORD end = GetTickCount() + DWORD(ms); GetTickCount() < end && !until();) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return until();
    };
    EXPECT_FALSE(pump(300, [&] { return told > 0; })) << "nothing changed, nothing told";
    // A port appears: SERIALCOMM is made with it, as the system does for the first port.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, list.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "\\Device\\Serial9", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("COM42"), 6),
              ERROR_SUCCESS);
    ASSERT_TRUE(pump(2000, [&] { return told > 0 && !tarvik::EnumComPorts(list).empty(); }));
    EXPECT_EQ(tarvik::EnumComPorts(list), std::vector<std::string>{"COM42"});
    // and goes: told again
    const int before = told;
    ASSERT_EQ(RegDeleteValueA(k, "\\Device\\Serial9"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_TRUE(pump(2000, [&] { return told > before; }));
    EXPECT_TRUE(tarvik::EnumComPorts(list).empty());
    watch.reset();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, parent);
}

// The console as the program found it, put back at every end: here a fake console, since Wine's
// has no QuickEdit and no window to close.
namespace fakeconsole {
UINT input = 866, output = 866;
DWORD mode = ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_LINE_INPUT;
UINT WINAPI GetInput() {
    return input;
}
UINT WINAPI GetOutput() {
    return output;
}
BOOL WINAPI SetInput(UINT cp) {
    input = cp;
    return TRUE;
}
BOOL WINAPI SetOutput(UINT cp) {
    output = cp;
    return TRUE;
}
BOOL WINAPI GetMode(HANDLE, LPDWORD m) {
    *m = mode;
    return TRUE;
}
BOOL WINAPI SetMode(HANDLE, DWORD m) {
    mode = m;
    return TRUE;
}
} // namespace fakeconsole

TEST(Console, IsPutBackAsFoundWhenCtrlBreakEndsTheProgram) {
    namespace f = fakeconsole;
    TheConsoleCalls() = {f::GetInput,  f::GetOutput, f::SetInput,
                         f::SetOutput, f::GetMode,   f::SetMode};
    PrepareStandardStreams();
    EXPECT_EQ(f::output, UINT{CP_UTF8});
    StopConsoleSelection();
    EXPECT_EQ(f::mode & ENABLE_QUICK_EDIT_MODE, 0u) << "a click must not hold the output";
    EXPECT_NE(f::mode & ENABLE_EXTENDED_FLAGS, 0u);
    CatchInterrupt();
    // the first Ctrl+Break asks the run to end (with its summary): nothing is put back yet
    EXPECT_TRUE(OnConsoleEvent(CTRL_BREAK_EVENT));
    EXPECT_TRUE(Interrupted());
    EXPECT_EQ(f::output, UINT{CP_UTF8});
    // the second ends it at once: the console as it was found
    EXPECT_FALSE(OnConsoleEvent(CTRL_BREAK_EVENT));
    EXPECT_EQ(f::output, 866u);
    EXPECT_EQ(f::input, 866u);
    EXPECT_EQ(f::mode, DWORD{ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_LINE_INPUT});
    // the window closed, or the exit after it: nothing more to do
    f::output = 1251;
    EXPECT_FALSE(OnConsoleEvent(CTRL_CLOSE_EVENT));
    RestoreConsole();
    EXPECT_EQ(f::output, 1251u);
}

// A log that another program holds (Excel keeps the file it has open from others) is named as
// the log, with what to do, never as the port.
#ifdef TARVIK_HELD_LOG_CASE
// A log that another program holds so that no one else may write it (as Excel holds a workbook's
// file) is waited for, named as the log; let go, the run goes on (here to the port, missing).
TEST(Programs, ALogInUseByAnotherProgramIsWaitedFor) {
    // (a name of this run's own: the archive's test runs this suite at the same time)
    const std::string name = "tarvik-held-" + std::to_string(GetCurrentProcessId());
    const std::wstring wide(name.begin(), name.end());
    const HANDLE held = CreateFileW((wide + L".csv").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // (cmd /c takes the outer quotes off)
    std::wstring command = L"cmd /c \"\"" + WinePath(TARVIK_CLI_EXE) +
                           L"\" provision 1 --port COM99 --log " + wide + L".csv 2>" + wide +
                           L".err\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    const auto told = [&] {
        std::ifstream in(name + ".err");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string waiting = "the log " + name + ".csv is open in another program";
    for (int waited = 0; waited < 600 && told().find(waiting) == std::string::npos; ++waited)
        Sleep(100);
    const std::string before = told();
    CloseHandle(held);
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string err = told();
    DeleteFileW((wide + L".csv").c_str());
    DeleteFileW((wide + L".err").c_str());
    EXPECT_NE(before.find(waiting), std::string::npos) << before;
    EXPECT_EQ(before.find("port"), std::string::npos) << "nothing but the log before it is let go";
    ASSERT_TRUE(ended) << err;
    EXPECT_EQ(code, 2u) << err;
    EXPECT_NE(err.find("COM99"), std::string::npos) << err;
}
#endif
