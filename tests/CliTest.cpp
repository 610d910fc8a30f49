#include "TestKit.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarvik::testkit;
namespace fs = std::filesystem;

namespace {

RunResult Cli(std::vector<std::string> args, const std::string& cwd = {}) {
    args.insert(args.begin(), TARVIK_CLI);
    return RunProgram(args, cwd);
}

} // namespace

TEST(Cli, ReadsWritesAndVerifies) {
    SensorProcess sensor({"--baud", "0"});
    RunResult r = Cli({"read", "--port", sensor.path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = Cli({"write", "5", "--verify", "--port", sensor.path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5\n");
    r = Cli({"read", "--port", sensor.path, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"command\":\"read\",\"port\":\"" + sensor.path +
                         "\",\"address\":\"5\",\"byte\":53,\"exit\":0}\n");
    // a Cyrillic address goes out as its one Windows-1251 byte
    r = Cli({"write", "Ж", "--verify", "--port", sensor.path, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"address\":\"Ж\",\"byte\":198,\"verified\":true"), std::string::npos)
        << r.out;
}

TEST(Cli, TakesThePortFromTheSettingsFileAndNeverWritesIt) {
    SensorProcess sensor({"--baud", "0", "--address", "9"});
    TempDir dir;
    const std::string ini = "[ComPort]\r\nPort=" + sensor.path + "\r\nBaudRate=19200\r\n";
    WriteFile(dir.File("tarvik.ini"), ini);
    const RunResult r = Cli({"read"}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "9\n");
    EXPECT_EQ(ReadFile(dir.File("tarvik.ini")), ini);
}

TEST(Cli, NoOrWrongAnswerExitsOne) {
    struct Case {
        std::vector<std::string> sensorArgs;
        std::vector<std::string> cliArgs;
    } cases[] = {
        {{"--silent"}, {"read", "--timeout", "200"}},
        {{"--upper", "--baud", "0"}, {"read", "--timeout", "200"}},
        {{"--silent"}, {"write", "3", "--verify", "--timeout", "100"}},
    };
    for (auto& c : cases) {
        SensorProcess sensor(c.sensorArgs);
        c.cliArgs.insert(c.cliArgs.end(), {"--port", sensor.path, "--json"});
        const RunResult r = Cli(c.cliArgs);
        EXPECT_EQ(r.exitCode, 1) << c.cliArgs[0];
        EXPECT_NE(r.err.find("no address reply"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("\"exit\":1"), std::string::npos) << r.out;
    }
}

TEST(Cli, PortFailuresExitTwoWithTheSystemsReason) {
    const RunResult r = Cli({"read", "--port", "/dev/tarvik-no-such-port"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "tarvik-cli: /dev/tarvik-no-such-port: Unable to open com port (Error: 2): "
                     "No such file or directory\n");
    Pty pty;
    const RunResult stop = Cli({"read", "--port", pty.path, "--stop-bits", "1.5"});
    EXPECT_EQ(stop.exitCode, 2);
    EXPECT_NE(stop.err.find("SetCommState function failed (Error: 22)"), std::string::npos);
}

TEST(Cli, UsageErrorsExitSixtyFour) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"fly"},
        {"write"},
        {"write", "55"},
        {"write", ""},
        {"write", "ä"},
        {"read", "extra"},
        {"read", "--verify"},
        {"read", "--parity", "weird"},
        {"read", "--baud", "fast"},
        {"read", "--timeout", "-1"},
        {"read", "--port"},
        {"read", "--bogus"},
    };
    for (const auto& args : cases) {
        const RunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, 64) << (args.empty()
                                          ? "(none)"
                                          : args[0] + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(Cli({"write", "55"}).err, "tarvik-cli: Адрес может быть только из 1 символа!\n");
    EXPECT_EQ(Cli({"--help"}).exitCode, 0);
}

TEST(Cli, ListsPortsWithWhatSysfsKnows) {
    TempDir sys;
    // A USB adapter: the tty's device sits below the USB device that carries the identity.
    const fs::path usb = fs::path(sys.path) / "devices" / "usb1" / "1-1";
    fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
    fs::create_directories(fs::path(sys.path) / "drivers" / "ftdi_sio");
    WriteFile((usb / "idVendor").string(), "0403\n");
    WriteFile((usb / "product").string(), "FT232R USB UART\n");
    WriteFile((usb / "serial").string(), "A10K1ABC\n");
    const fs::path tty = fs::path(sys.path) / "class" / "ttyUSB0";
    fs::create_directories(tty);
    fs::create_directory_symlink(usb / "1-1:1.0" / "ttyUSB0", tty / "device");
    fs::create_directory_symlink(fs::path(sys.path) / "drivers" / "ftdi_sio",
                                 usb / "1-1:1.0" / "ttyUSB0" / "driver");
    const std::string root = (fs::path(sys.path) / "class").string();
    RunResult r = Cli({"ports", "--sysfs", root, "--port", "/dev/tarvik-none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "/dev/ttyUSB0  driver=ftdi_sio  usb=0403:FT232R USB UART  serial=A10K1ABC\n");
    r = Cli({"ports", "--sysfs", root, "--port", "/dev/tarvik-none", "--json"});
    EXPECT_EQ(r.out, "{\"command\":\"ports\",\"ports\":[{\"device\":\"/dev/ttyUSB0\",\"driver\":"
                     "\"ftdi_sio\",\"vendor\":\"0403\",\"product\":\"FT232R USB UART\",\"serial\":"
                     "\"A10K1ABC\"}],\"exit\":0}\n");
}
