#include "TestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarvik::testkit;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

RunResult Cli(std::vector<std::string> args, const std::string& cwd = {}) {
    args.insert(args.begin(), TARVIK_CLI);
    return RunProgram(args, cwd);
}

// A case of the table that the Windows suite reads too (tests/data/cli-cases.txt).
struct CliCase {
    std::string line; // as written, for the messages
    int exitCode = 0;
    std::string out; // "*": anything
    std::vector<std::string> args;
    bool withSensor = false;
};

std::string Unescaped(const std::string& field, const std::string& port, bool& withSensor) {
    if (field == "''") return "";
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 4, "PORT") == 0) {
            out += port;
            withSensor = true;
            i += 3;
        } else if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == 'r') {
            out += '\r';
            ++i;
        } else if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (field.compare(i, 2, "\\x") == 0 && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<CliCase> CliCases(const std::string& port) {
    std::vector<CliCase> cases;
    std::ifstream table(std::string(TARVIK_TEST_DATA) + "/cli-cases.txt", std::ios::binary);
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        CliCase c;
        c.line = line;
        c.exitCode = std::stoi(fields.at(0));
        c.out = Unescaped(fields.at(1), port, c.withSensor);
        for (std::size_t i = 2; i < fields.size(); ++i)
            c.args.push_back(Unescaped(fields[i], port, c.withSensor));
        cases.push_back(c);
    }
    EXPECT_GT(cases.size(), 40u) << "the table was read";
    return cases;
}

} // namespace

TEST(Cli, ReadsWritesAndVerifies) {
    SensorProcess sensor({"--baud", "0"});
    for (const CliCase& c : CliCases(sensor.path)) {
        if (!c.withSensor) continue;
        const RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.line << "\n" << r.err;
        if (c.out != "*") {
            EXPECT_EQ(r.out, c.out + "\n") << c.line;
        }
    }
    // the write's own JSON says the write was answered and read back
    const RunResult r = Cli({"write", "Ж", "--verify", "--port", sensor.path, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"address\":\"\\u0416\",\"byte\":198,\"write_answered\":true,"
                         "\"verified\":true"),
              std::string::npos)
        << r.out;
}

// What a reply's line end leaves on the line is the next program's first byte: a read and a
// write take it before they let go of the port, whether its bytes drip in one by one or come
// framed with CR LF. (The CR and the LF a few milliseconds apart, as an adapter hands them over:
// a gap near the program's own quiet time after a line end would test the scheduler, not it.)
TEST(Cli, ReadAndWriteLeaveNothingOfTheReplyOnTheLine) {
    for (const auto& line : {std::vector<std::string>{"--drip", "15"},
                             std::vector<std::string>{"--drip", "5", "--crlf"}}) {
        SensorProcess sensor(line);
        for (const auto& command : {std::vector<std::string>{"read"},
                                    std::vector<std::string>{"write", "4", "--verify"}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--port", sensor.path});
            const RunResult r = Cli(args);
            EXPECT_EQ(r.exitCode, 0) << line.back() << " " << command[0] << ": " << r.err;
            const int fd = open(sensor.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            pollfd p{fd, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 300), 0) << line.back() << " " << command[0] << ": a byte left";
            close(fd);
        }
    }
}

TEST(Cli, ALateAnswerToTheWriteIsNoProofThatTheAddressWasKept) {
    // The sensor echoes the new address long after the write but keeps its old one: the echo
    // arrives after the read-back frame, and the read-back's own answer comes after it.
    SensorProcess sensor({"--baud", "0", "--forget", "--write-delay", "450"});
    const RunResult r =
        Cli({"write", "5", "--verify", "--timeout", "300", "--json", "--port", sensor.path});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("\"write_answered\":false,\"verified\":false"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("no answer to the write within 300 ms"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the sensor answers 1, not 5"), std::string::npos) << r.err;
    // a sensor that answers the write late but keeps the address is verified all the same
    SensorProcess slow({"--baud", "0", "--write-delay", "450"});
    const RunResult ok = Cli({"write", "6", "--verify", "--timeout", "300", "--port", slow.path});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "6\n");
}

// A trace line's parts: its time, its direction, its bytes read back from the hex; nullopt for a
// line that is none of those.
struct Traced {
    double ms;
    char direction;
    std::string bytes;
};
std::optional<Traced> TracedBurst(const std::string& line) {
    Traced t{};
    char direction = 0;
    int at = 0;
    if (std::sscanf(line.c_str(), "%lf ms  %c %n", &t.ms, &direction, &at) < 2) return std::nullopt;
    if (direction != '>' && direction != '<') return std::nullopt;
    t.direction = direction;
    const std::size_t bar = line.find("  |", static_cast<std::size_t>(at));
    std::istringstream hex(
        line.substr(static_cast<std::size_t>(at), bar - static_cast<std::size_t>(at)));
    for (unsigned b; hex >> std::hex >> b;)
        t.bytes += static_cast<char>(b);
    std::string shown;
    for (char c : t.bytes)
        shown += c >= 0x20 && c < 0x7F ? c : '.';
    if (line.substr(bar) != "  |" + shown + "|") return std::nullopt;
    return t;
}

// --trace: the port and its settings at the open, then every byte sent and heard in order, a
// line a burst, however the sensor drips its answer; to a file or to standard error.
TEST(Cli, ATraceHasEveryByteSentAndHeardInOrder) {
    SensorProcess sensor({"--baud", "0", "--drip", "3"});
    TempDir dir;
    const RunResult r = Cli({"write", "5", "--verify", "--port", sensor.path, "--baud", "19200",
                             "--trace", dir.File("trace.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(ReadFile(dir.File("trace.txt")));
    std::string line;
    // (when the run began, by the calendar: a trace is laid beside a log's UTC times)
    std::getline(lines, line);
    EXPECT_NE(line.find(" ms  tarvik-cli started 20"), std::string::npos) << line;
    EXPECT_NE(line.find("Z (UTC); the times below are milliseconds since then"), std::string::npos)
        << line;
    std::getline(lines, line);
    EXPECT_NE(line.find(" ms  open " + sensor.path +
                        ": 19200 bit/s, data bits 8, parity None, stop bits 1, flow control None"),
              std::string::npos)
        << line;
    std::string sent, heard;
    double last = 0;
    while (std::getline(lines, line)) {
        const auto t = TracedBurst(line);
        ASSERT_TRUE(t) << line;
        EXPECT_GE(t->ms, last) << line;
        last = t->ms;
        (t->direction == '>' ? sent : heard) += t->bytes;
    }
    EXPECT_EQ(sent, "!SetAddress5\r!GetAddress\r");
    EXPECT_EQ(heard, "!adr5\r!adr5\r");
    // standard error, beside the messages
    const RunResult e = Cli({"read", "--port", sensor.path, "--trace", "-"});
    EXPECT_EQ(e.out, "5\n");
    EXPECT_NE(e.err.find("> 21 47 65 74 41 64 64 72 65 73 73 0D  |!GetAddress.|\n"),
              std::string::npos)
        << e.err;
    // --trace-time: every line at the UTC time of day, to the microsecond
    const RunResult wall = Cli({"read", "--port", sensor.path, "--trace", "-", "--trace-time"});
    std::istringstream wallLines(wall.err);
    int timed = 0;
    while (std::getline(wallLines, line)) {
        int h = -1, m = -1, sec = -1, us = -1;
        char rest = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%2d:%2d:%2d.%6d  %c", &h, &m, &sec, &us, &rest), 5)
            << line;
        timed += h >= 0 && h < 24 && m >= 0 && m < 60 && us >= 0;
    }
    EXPECT_GE(timed, 4) << wall.err;
    // a trace that cannot be made is told before the line is touched
    const RunResult bad = Cli({"read", "--port", sensor.path, "--trace", dir.File("no/such")});
    EXPECT_EQ(bad.exitCode, 74);
    EXPECT_NE(bad.err.find("--trace " + dir.File("no/such") + ": No such file or directory"),
              std::string::npos)
        << bad.err;
}

// find: each sensor at its own rate (the others give garbage at the wrong ones), ports side by
// side, a port that cannot be opened named and skipped; the first sensor ends the search unless
// --all; none found is 1, no port tried is 2. (A generous margin, for a busy machine: the rates
// narrowed instead.)
TEST(Cli, FindsEachSensorAtItsOwnRate) {
    SensorProcess slow({"--baud", "2400", "--address", "5"});
    SensorProcess fast({"--baud", "19200", "--address", "4"});
    SensorProcess silent({"--baud", "0", "--silent"});
    const std::vector<std::string> narrowed = {"--timeout", "1000",  "--baud", "2400",
                                               "--baud",    "19200", "--baud", "4800"};
    const auto find = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "find");
        args.insert(args.end(), narrowed.begin(), narrowed.end());
        return Cli(args);
    };
    RunResult r = find({"--port", fast.path, "--port", "/dev/tarvik-none", "--port", slow.path,
                        "--port", silent.path, "--all", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"command\":\"find\",\"found\":[{\"port\":\"" + fast.path +
                         "\",\"baud\":19200,\"data_bits\":8,\"parity\":\"None\",\"stop_bits\":"
                         "\"1\",\"address\":\"4\"},{\"port\":\"" +
                         slow.path +
                         "\",\"baud\":2400,\"data_bits\":8,\"parity\":\"None\",\"stop_bits\":"
                         "\"1\",\"address\":\"5\"}],\"skipped\":[{\"port\":\"/dev/tarvik-none\","
                         "\"error\":\"Unable to open com port (Error: 2): No such file or "
                         "directory\"}],\"exit\":0}\n");
    EXPECT_NE(r.err.find("tarvik-cli: /dev/tarvik-none: Unable to open com port (Error: 2): No "
                         "such file or directory; skipped\n"),
              std::string::npos)
        << r.err;
    // the first sensor heard ends it, whichever port that is
    r = find({"--port", fast.path, "--port", slow.path});
    EXPECT_TRUE(
        r.out == fast.path + "  19200 bit/s, data bits 8, parity None, stop bits 1: address 4\n" ||
        r.out == slow.path + "  2400 bit/s, data bits 8, parity None, stop bits 1: address 5\n")
        << r.out;
    r = find({"--port", silent.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no sensor answered on 1 port(s)"), std::string::npos) << r.err;
    EXPECT_EQ(find({"--port", "/dev/tarvik-none"}).exitCode, 2);
}

// Every rate of the default list is tried: a sensor at each, all found in one sweep of --all.
TEST(Cli, FindTriesEveryRateOfItsList) {
    const int rates[] = {9600, 1200, 2400, 4800, 19200, 38400, 57600, 115200};
    std::vector<std::unique_ptr<SensorProcess>> sensors;
    std::vector<std::string> args = {"find", "--all", "--timeout", "1000"};
    std::string expected;
    for (int rate : rates) {
        const std::string address(1, static_cast<char>('A' + sensors.size()));
        sensors.push_back(std::make_unique<SensorProcess>(
            std::vector<std::string>{"--baud", std::to_string(rate), "--address", address}));
        args.insert(args.end(), {"--port", sensors.back()->path});
        expected += sensors.back()->path + "  " + std::to_string(rate) +
                    " bit/s, data bits 8, parity None, stop bits 1: address " + address + "\n";
    }
    TempDir dir; // (no settings file: 9600 8N1 first)
    const RunResult r = Cli(args, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// --write-ini: the sensor found goes into the settings file by its own rules (every other byte
// kept), and a read with nothing more given talks to it.
TEST(Cli, FindWritesWhatItFoundIntoTheSettingsFile) {
    SensorProcess sensor({"--baud", "4800", "--address", "8"});
    TempDir dir;
    WriteFile(dir.File("tarvik.ini"), "; bench 3\r\n[ComPort]\r\nPort=COM1\r\nParity=None\r\n");
    const RunResult r = Cli({"find", "--port", sensor.path, "--write-ini", "--timeout", "1000",
                             "--baud", "4800", "--baud", "9600"},
                            dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("tarvik.ini")),
              "; bench 3\r\n[ComPort]\r\nPort=" + sensor.path +
                  "\r\nParity=None\r\nBaudRate=4800\r\nStopBits=1\r\nDataBits=8\r\n"
                  "FlowControl=None\r\n");
    EXPECT_EQ(Cli({"read"}, dir.path).out, "8\n");
    // a settings file that cannot be written: what was found is printed all the same, and the
    // failure says why (a folder by that name fails even for root)
    TempDir blocked;
    fs::create_directory(blocked.File("tarvik.ini"));
    const RunResult failed =
        Cli({"find", "--port", sensor.path, "--write-ini", "--baud", "4800"}, blocked.path);
    EXPECT_EQ(failed.exitCode, 74);
    EXPECT_EQ(failed.out,
              sensor.path + "  4800 bit/s, data bits 8, parity None, stop bits 1: address 8\n");
    EXPECT_NE(failed.err.find("tarvik.ini: Failed to store settings: Is a directory"),
              std::string::npos)
        << failed.err;
}

TEST(Cli, AResultThatCannotBeWrittenIsAFailure) {
    SensorProcess sensor({"--baud", "0"});
    for (const char* sink : {">/dev/full", ">&-"}) {
        const RunResult r =
            RunProgram({"/bin/sh", "-c",
                        std::string(TARVIK_CLI) + " read --port " + sensor.path + " " + sink});
        EXPECT_EQ(r.exitCode, 74) << sink;
        EXPECT_NE(r.err.find("cannot write the result"), std::string::npos) << r.err;
    }
}

// Whatever the line gives (stray bytes before every reply, replies late and echoed, replies
// dripping in with stray bytes, mis-framed bytes at every rate but the sensor's, nothing), every
// command ends, and it waits in the kernel meanwhile: its processor time is a small share of the
// time it ran. (A wait that spins shows as nearly all of it, however busy the machine is.)
TEST(Cli, NoCommandSpinsWhateverTheLineGives) {
    const std::vector<std::vector<std::string>> lines = {
        {"--stray", "--address", "3"},
        {"--echo", "--late", "200"},
        {"--drip", "15", "--stray"},
        {"--baud", "2400"},
        {"--silent"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"find", "--baud", "9600", "--baud", "1200", "--baud", "2400", "--baud", "19200"},
        {"read"},
        {"write", "4", "--verify"},
    };
    for (const auto& line : lines) {
        SensorProcess sensor(line);
        for (auto args : commands) {
            args.insert(args.end(), {"--port", sensor.path, "--timeout", "300"});
            const RunResult r = Cli(args);
            const std::string what = args[0] + " on a sensor with " + line[0];
            EXPECT_NE(r.exitCode, -1) << what << ": it did not end";
            EXPECT_LT(r.cpuMs, 30 + r.wallMs / 10)
                << what << ": " << r.cpuMs << " ms of processor in " << r.wallMs << " ms";
        }
        // a station polling such a line for two seconds, ended with Ctrl+C, with its log
        TempDir dir;
        const RunResult r =
            RunProgram({"/bin/sh", "-c",
                        "timeout -s INT 2 '" + std::string(TARVIK_CLI) + "' provision 1-3 --port " +
                            sensor.path + " --log log.csv --poll 100 </dev/null"},
                       dir.path);
        EXPECT_NE(r.exitCode, -1) << "provision on a sensor with " << line[0];
        EXPECT_LT(r.cpuMs, 30 + r.wallMs / 10)
            << "provision on a sensor with " << line[0] << ": " << r.cpuMs << " ms of processor in "
            << r.wallMs << " ms";
    }
}

// The record and the settings are kept from the trace by what they are, not by their names:
// the log by another path, its journal, the settings file through a link; the log is never a
// device or a folder. Each is refused as a usage error before the line or a file is touched.
TEST(Cli, ATraceNeverGoesIntoTheRecordOrTheSettings) {
    SensorProcess sensor({"--baud", "0"});
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    const std::string log = "time,port,found,written,result,detail,reservation\r\n";
    WriteFile(dir.File("s.csv"), log);
    WriteFile(dir.File("s.csv.journal"), log);
    WriteFile(dir.File("tarvik.ini"), "[ComPort]\r\n");
    fs::create_symlink("tarvik.ini", dir.File("settings-link"));
    for (const char* trace : {"s.csv", "./sub/../s.csv", "s.csv.journal", "settings-link"}) {
        const RunResult r =
            Cli({"provision", "1-3", "--port", sensor.path, "--log", "s.csv", "--trace", trace},
                dir.path);
        EXPECT_EQ(r.exitCode, 64) << trace;
        EXPECT_NE(r.err.find("a trace would write over it"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(dir.File("s.csv")), log);
    EXPECT_EQ(ReadFile(dir.File("s.csv.journal")), log);
    EXPECT_EQ(ReadFile(dir.File("tarvik.ini")), "[ComPort]\r\n");
    // a journal still to be made, by its own name: refused, and nothing left of the try
    fs::remove(dir.File("s.csv.journal"));
    EXPECT_EQ(Cli({"provision", "1-3", "--port", sensor.path, "--log", "s.csv", "--trace",
                   "sub/../s.csv.journal"},
                  dir.path)
                  .exitCode,
              64);
    EXPECT_FALSE(fs::exists(dir.File("s.csv.journal")));
    for (const std::string& notALog : {"/dev/zero"s, sensor.path, "sub"s, "settings-link"s}) {
        const RunResult r =
            Cli({"provision", "1-3", "--port", sensor.path, "--log", notALog}, dir.path);
        EXPECT_EQ(r.exitCode, 64) << notALog << ": " << r.err;
    }
    // standard output and error are the user's own, by any name
    const RunResult out = RunProgram(
        {"/bin/sh", "-c",
         std::string(TARVIK_CLI) + " read --port " + sensor.path + " --trace /dev/stdout"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_NE(out.out.find("> 21 47 65 74"), std::string::npos) << out.out;
    EXPECT_EQ(ReadFile(dir.File("s.csv")), log);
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
    // a NUL in a hand-edited port name is shown, not where the message ends
    TempDir dir;
    WriteFile(dir.File("tarvik.ini"), "[ComPort]\nPort=/dev/x\0y\xC4\n"s);
    RunResult nul = Cli({"read"}, dir.path);
    EXPECT_EQ(nul.exitCode, 2);
    EXPECT_EQ(nul.err, "tarvik-cli: /dev/x\\x00yД: Unable to open com port (Error: 2): "
                       "No such file or directory\n");
    nul = Cli({"read", "--json"}, dir.path);
    EXPECT_EQ(
        nul.out.rfind("{\"command\":\"read\",\"port\":\"/dev/x\\u0000y\\u0414\",\"error\":", 0), 0u)
        << nul.out;
    // beyond the BMP: a surrogate pair, as JSON spells it
    EXPECT_EQ(Cli({"read", "--port", "/dev/\xF0\x9F\x98\x80", "--json"})
                  .out.rfind("{\"command\":\"read\",\"port\":\"/dev/\\ud83d\\ude00\",", 0),
              0u);
    // a line that hangs up while the answer is awaited gives the plain reason too (hung up once
    // the read frame is heard: however slowly the program starts, it has the port open then)
    Pty pty;
    std::thread hangUp([&] {
        pty.Read(12, 30000);
        pty.HangUp();
    });
    const RunResult hup = Cli({"read", "--port", pty.path, "--timeout", "5000"});
    hangUp.join();
    EXPECT_EQ(hup.exitCode, 2);
    EXPECT_NE(hup.err.find("function failed (Error: 5): Input/output error; the device went away"),
              std::string::npos)
        << hup.err;
    Pty other;
    const RunResult stop = Cli({"read", "--port", other.path, "--stop-bits", "1.5"});
    EXPECT_EQ(stop.exitCode, 2);
    EXPECT_NE(stop.err.find("SetCommState function failed (Error: 22)"), std::string::npos);
}

// Why a port cannot be opened, in words: the group it belongs to and how to join it, its owner
// alone, the process that holds it, ModemManager probing it (provisioning refuses to start
// there), brltty taking adapters away; and `ports` says it of each port before anything is
// opened. (As root, the test makes the nodes and runs the program as nobody.)
TEST(Cli, PortTroubleIsToldWithItsCauseAndCure) {
    ASSERT_EQ(geteuid(), 0u) << "the test makes device nodes and runs as nobody: run it as root";
    Pty pty;
    pty.DropSlave();
    struct stat st {};
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const auto node = [&](const std::string& name, gid_t gid, mode_t mode) {
        const std::string path = dir.File(name);
        EXPECT_EQ(mknod(path.c_str(), S_IFCHR | mode, st.st_rdev), 0) << path;
        EXPECT_EQ(chown(path.c_str(), 0, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    };
    const struct group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const std::vector<std::string> asNobody = {"/usr/sbin/runuser", "-u", "nobody", "--",
                                               TARVIK_CLI};
    struct Case {
        std::string port;
        std::string told;
    } cases[] = {
        {node("group", dialout->gr_gid, 0660),
         "Permission denied; the port belongs to the group dialout: add the user to it (sudo "
         "usermod -aG dialout $USER), then log out and in again"},
        {node("owner", 0, 0600), "Permission denied; only root may open it (0600, root:root)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = asNobody;
        args.insert(args.end(), {"read", "--port", c.port});
        const RunResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("(Error: 13): " + c.told), std::string::npos) << r.err;
        // said once
        EXPECT_EQ(r.err.find("ermission denied", r.err.find("ermission denied") + 1),
                  std::string::npos)
            << r.err;
        // and before anything is opened, the list of ports says so of it
        args = asNobody;
        args.insert(args.end(), {"ports", "--port", c.port});
        const RunResult listed = RunProgram(args);
        EXPECT_NE(listed.out.find(c.port + "\n    cannot be opened now: " + c.told),
                  std::string::npos)
            << listed.out;
    }
    // A process that holds the port, as a terminal program takes it; one named so that it is
    // ModemManager, which takes no lock and writes AT commands.
    const auto holder = [&](const char* name, bool lock) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name);
            const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || (lock && flock(fd, LOCK_EX) != 0)) _exit(1);
            pause();
            _exit(0);
        }
        return pid;
    };
    const auto waitHeld = [&](pid_t pid) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator(fds, ec)) {
                struct stat held {};
                if (stat(fd.path().c_str(), &held) == 0 && S_ISCHR(held.st_mode) &&
                    held.st_rdev == st.st_rdev &&
                    ReadFile("/proc/" + std::to_string(pid) + "/comm") != "cli_tests\n")
                    return;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the holder did not open the port";
    };
    pid_t minicom = holder("minicom", true);
    waitHeld(minicom);
    RunResult r = Cli({"read", "--port", pty.path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("another program holds the port: process " + std::to_string(minicom) +
                         " (minicom)"),
              std::string::npos)
        << r.err;
    kill(minicom, SIGKILL);
    waitpid(minicom, nullptr, 0);

    pid_t mm = holder("ModemManager", false);
    waitHeld(mm);
    TempDir line;
    r = Cli({"provision", "1-3", "--port", pty.path, "--log", line.File("log.csv")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("ModemManager is probing it"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ID_MM_DEVICE_IGNORE=1"), std::string::npos) << r.err;
    EXPECT_EQ(pty.Read(1, 300), "") << "the station wrote to a line ModemManager probes";
    kill(mm, SIGKILL);
    waitpid(mm, nullptr, 0);

    // brltty takes a CH340 away as it comes: the port is gone
    pid_t brltty = fork();
    if (brltty == 0) {
        prctl(PR_SET_NAME, "brltty");
        pause();
        _exit(0);
    }
    for (int i = 0; i < 200 && ReadFile("/proc/" + std::to_string(brltty) + "/comm") != "brltty\n";
         ++i)
        usleep(10000);
    r = Cli({"read", "--port", "/dev/ttyUSB-tarvik-gone"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("No such file or directory; brltty (a braille display's driver) runs"),
              std::string::npos)
        << r.err;
    kill(brltty, SIGKILL);
    waitpid(brltty, nullptr, 0);
}

// A port another program holds by a UUCP lock file (minicom, picocom), without flock, is not
// written to: refused as a port held (16); a lock file its process has left behind holds nothing.
TEST(Cli, APortHeldByALockFileIsNotWrittenTo) {
    Pty pty;
    char real[4096];
    ASSERT_NE(realpath(pty.path.c_str(), real), nullptr);
    std::string name = std::string(real).substr(5); // (without "/dev/")
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = "/run/lock/LCK.." + name;
    ASSERT_TRUE(fs::is_directory("/run/lock")) << "no /run/lock on this machine";
    WriteFile(lock, "      " + std::to_string(getpid()) + "\n");
    ASSERT_EQ(ReadFile(lock).empty(), false) << "cannot write " << lock << " (not root?)";
    for (const auto& args : {std::vector<std::string>{"read", "--port", pty.path},
                             std::vector<std::string>{"find", "--port", pty.path}}) {
        const RunResult r = Cli(args);
        EXPECT_NE(r.exitCode, 0) << args[0];
        EXPECT_NE(r.err.find("(Error: 16)"), std::string::npos) << r.err;
        EXPECT_EQ(pty.Read(1, 200), "") << args[0] << ": a frame reached the holder's line";
    }
    // (a process that has ended)
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    WriteFile(lock, std::to_string(gone) + "\n");
    const RunResult r = Cli({"read", "--port", pty.path, "--timeout", "100"});
    EXPECT_EQ(r.exitCode, 1) << r.err; // (nothing answers here: it got as far as asking)
    EXPECT_NE(pty.Read(12, 1000), "") << "the frame went out";
    fs::remove(lock);
}

TEST(Cli, UsageErrorsExitSixtyFour) {
    for (const CliCase& c : CliCases("")) {
        if (c.withSensor) continue;
        const RunResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.line;
        EXPECT_FALSE(r.err.empty()) << c.line;
        // (every usage error says where the usage is, a JSON one in its object alone)
        if (c.exitCode == 64) {
            EXPECT_EQ(r.err.ends_with("\nTry 'tarvik-cli --help'.\n"), c.out == "*")
                << c.line << "\n"
                << r.err;
        }
        if (c.out != "*") {
            EXPECT_EQ(r.out, c.out + "\n") << c.line;
        }
    }
    const std::string tryHelp = "Try 'tarvik-cli --help'.\n";
    EXPECT_EQ(Cli({"write", "55"}).err,
              "tarvik-cli: Адрес может быть только из 1 символа!\n" + tryHelp);
    EXPECT_EQ(
        Cli({"provision", "1,\r"}).err,
        "tarvik-cli: address \\x0D cannot be read back from a sensor (not \"!\", a blank or a "
        "control character)\n" +
            tryHelp);
    EXPECT_EQ(Cli({"provision", "--release", "12", "--log", "x.csv"}).err,
              "tarvik-cli: --release takes one address (one character), not 12\n" + tryHelp);
    EXPECT_EQ(Cli({"--help"}).exitCode, 0);
    EXPECT_EQ(Cli({"--help", "--json"}).out.rfind("{\"command\":\"help\",\"usage\":\"Usage: ", 0),
              0u);
}

namespace {

// A made-up sysfs: USB adapters (the tty's device sits below the USB device that carries the
// identity) and a built-in UART as current kernels show it (the serial core's "port" and "ctrl"
// devices between the tty and the device whose driver runs the UART).
class FakeSysfs {
  public:
    FakeSysfs() {
        const fs::path uart = root / "devices" / "pnp0" / "00:00";
        fs::create_directories(uart / "00:00:0" / "00:00:0.0");
        for (const char* d : {"port", "ctrl"})
            fs::create_directories(root / "bus" / "serial-base" / "drivers" / d);
        fs::create_directories(root / "bus" / "pnp" / "drivers" / "serial");
        Link(root / "bus" / "serial-base" / "drivers" / "port",
             uart / "00:00:0" / "00:00:0.0" / "driver");
        Link(root / "bus" / "serial-base" / "drivers" / "ctrl", uart / "00:00:0" / "driver");
        Link(root / "bus" / "pnp" / "drivers" / "serial", uart / "driver");
        Link(uart / "00:00:0" / "00:00:0.0", root / "class" / "ttyS0" / "device");
        WriteFile((root / "class" / "ttyS0" / "type").string(), "4\n");
    }
    void AddUsb(const std::string& tty, const std::string& vid, const std::string& pid,
                const std::string& serial, const std::string& driver = "ftdi_sio") {
        const fs::path usb = root / "devices" / "usb1" / ("1-" + tty);
        fs::create_directories(usb / "1-1:1.0" / tty);
        fs::create_directories(root / "bus" / "usb-serial" / "drivers" / driver);
        WriteFile((usb / "idVendor").string(), vid + "\n");
        WriteFile((usb / "idProduct").string(), pid + "\n");
        WriteFile((usb / "manufacturer").string(), "FTDI\n");
        WriteFile((usb / "product").string(), "FT232R USB UART\n");
        if (!serial.empty()) WriteFile((usb / "serial").string(), serial + "\n");
        Link(usb / "1-1:1.0" / tty, root / "class" / tty / "device");
        Link(root / "bus" / "usb-serial" / "drivers" / driver, usb / "1-1:1.0" / tty / "driver");
    }
    // tarvik-cli run on the machine this tree makes up.
    RunResult Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {TARVIK_CLI_ON_MACHINE, (root / "class").string()});
        return RunProgram(args, {});
    }

  private:
    void Link(const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(target, at);
    }
    TempDir dir;
    fs::path root = dir.path;
};

} // namespace

TEST(Cli, ListsPortsWithWhatTheyAre) {
    FakeSysfs sys;
    sys.AddUsb("ttyUSB0", "0403", "6001", "A10K1ABC");
    RunResult r = sys.Cli({"ports", "--port", "/dev/tarvik-none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "/dev/ttyS0  16550A UART  [serial]\n"
                     "/dev/ttyUSB0  FT232R USB UART, FTDI, 0403:6001, serial A10K1ABC  "
                     "[ftdi_sio]\n");
    r = sys.Cli({"ports", "--port", "/dev/tarvik-none", "--json"});
    EXPECT_EQ(r.out, "{\"command\":\"ports\",\"ports\":[{\"device\":\"/dev/ttyS0\","
                     "\"description\":\"16550A UART\",\"driver\":\"serial\",\"vendor_id\":\"\","
                     "\"product_id\":\"\",\"manufacturer\":\"\",\"product\":\"\",\"serial\":\"\"},"
                     "{\"device\":\"/dev/ttyUSB0\",\"description\":\"FT232R USB UART, FTDI, "
                     "0403:6001, serial A10K1ABC\",\"driver\":\"ftdi_sio\",\"vendor_id\":\"0403\","
                     "\"product_id\":\"6001\",\"manufacturer\":\"FTDI\",\"product\":"
                     "\"FT232R USB UART\",\"serial\":\"A10K1ABC\"}],\"exit\":0}\n");
    // the port in use, a pseudo-terminal that sysfs does not list, is listed and said to be one
    SensorProcess sensor({"--baud", "0"});
    r = sys.Cli({"ports", "--port", sensor.path});
    EXPECT_NE(r.out.find(sensor.path + "  pseudo-terminal\n"), std::string::npos) << r.out;
}

TEST(Cli, AnAdapterIsChosenByItsUsbIds) {
    FakeSysfs sys;
    sys.AddUsb("ttyUSB0", "0403", "6001", "A10K1ABC");
    sys.AddUsb("ttyUSB1", "0403", "6001", "B20X9");
    sys.AddUsb("ttyUSB2", "1a86", "7523", "", "ch341-uart");
    struct Case {
        std::string selector;
        int exit;
        std::string err;
    } cases[] = {
        // the one match is the port opened (and, in this made-up tree, not found)
        {"usb:1A86:7523", 2, "tarvik-cli: /dev/ttyUSB2: Unable to open com port"},
        {"USB:0403:6001:B20X9", 2, "tarvik-cli: /dev/ttyUSB1: Unable to open com port"},
        {"usb:0403:6001", 2,
         "tarvik-cli: usb:0403:6001 matches 2 adapters; add the serial number "
         "(usb:VID:PID:SERIAL): /dev/ttyUSB0 (FT232R USB UART, FTDI, 0403:6001, serial "
         "A10K1ABC); /dev/ttyUSB1 (FT232R USB UART, FTDI, 0403:6001, serial B20X9); "
         "/dev/ttyUSB2 (FT232R USB UART, FTDI, 1a86:7523)\n"},
        {"usb:0403:6001:NOPE", 2,
         "tarvik-cli: no USB adapter matches usb:0403:6001:NOPE; the USB "
         "adapters: /dev/ttyUSB0"},
        {"usb:0403", 64, "tarvik-cli: --port usb:0403: an adapter is usb:VID:PID"},
        {"usb:0403:60016", 64, "tarvik-cli: --port usb:0403:60016: an adapter is"},
        {"usb:04g3:6001", 64, "tarvik-cli: --port usb:04g3:6001: an adapter is"},
    };
    for (const auto& c : cases) {
        const RunResult r = sys.Cli({"read", "--port", c.selector});
        EXPECT_EQ(r.exitCode, c.exit) << c.selector << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.selector << ": " << r.err;
    }
}

// A sensor behind Debian's ser2net, as behind a plant's device server: through RFC 2217 the
// line's rate reaches the terminal (the sensor answers only at its own), and "я", byte 0xFF and
// Telnet's IAC, goes there and back; the raw port carries the bytes alone; find tries the rates
// through RFC 2217.
TEST(DeviceServer, ReadsWritesAndFindsThroughBothKindsOfPort) {
    SensorProcess sensor({"--baud", "19200", "--address", "5"});
    DeviceServer server(sensor.path, "19200n81");
    RunResult r = Cli({"read", "--port", server.Rfc2217(), "--baud", "19200"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5\n");
    r = Cli({"read", "--port", server.Rfc2217(), "--baud", "9600", "--timeout", "300"});
    EXPECT_EQ(r.exitCode, 1) << "the rate set reaches the line: " << r.out << r.err;
    r = Cli({"write", "я", "--verify", "--port", server.Rfc2217(), "--baud", "19200", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"byte\":255,\"write_answered\":true,\"verified\":true"),
              std::string::npos)
        << r.out;
    r = Cli({"find", "--port", server.Rfc2217(), "--baud", "9600", "--baud", "19200", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"baud\":19200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"address\":\"\\u044f\""), std::string::npos) << r.out;
    // (the raw port's client shares the terminal with the Telnet port's, as no plant's device
    // server does: the server started afresh, so that the last Telnet client's leaving, which
    // puts the terminal's settings back, does not fall into the raw client's exchange)
    server.Stop();
    server.Start();
    r = Cli({"read", "--port", server.Socket()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "я\n");
}

// A port of the other kind, a server away and a name that names no port are told with their
// cure; none of them burns the processor while it waits.
TEST(DeviceServer, APortOfTheWrongKindOrNoneIsNamedWithTheCure) {
    SensorProcess sensor({"--baud", "9600"});
    DeviceServer server(sensor.path);
    const std::string telnetAsRaw = "socket://127.0.0.1:" + std::to_string(server.telnetPort);
    const std::string rawAsTelnet = "rfc2217://127.0.0.1:" + std::to_string(server.rawPort);
    const std::string away = "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort());
    TempDir logs;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string told;
    } cases[] = {
        // (first: ser2net lets the terminal go a moment after a client leaves, and a client of
        // its other port meanwhile is closed at once)
        {{"read", "--port", server.Socket(), "--baud", "19200", "--parity", "Even"},
         0,
         "the line's settings are the device server's to set; --baud, --parity not sent"},
        {{"read", "--port", telnetAsRaw},
         2,
         "this port speaks Telnet (RFC 2217): use " + server.Rfc2217().substr(0, 10) +
             telnetAsRaw.substr(9)},
        {{"read", "--port", rawAsTelnet}, 2, "the server does not speak RFC 2217: use socket://"},
        {{"write", "4", "--port", away}, 2, "Connection refused; nothing listens on port"},
        {{"read", "--port", "rfc2217://:2001"}, 64, "no host before the port number"},
        {{"read", "--port", "socket://127.0.0.1:0"}, 64, "the port is a number from 1 to 65535"},
        {{"read", "--port", "socket://127.0.0.1:65536"}, 64, "from 1 to 65535"},
        {{"find", "--port", "rfc2217://127.0.0.1"}, 64, "no port number after the host"},
        {{"read", "--port", "rfc2217://no-such-host.invalid:2001"},
         2,
         "the host no-such-host.invalid is not known"},
        // (a station told so ends: a wrong kind of server does not come back as the right one)
        {{"provision", "1-3", "--port", telnetAsRaw, "--log", logs.File("log.csv")},
         2,
         "this port speaks Telnet (RFC 2217): use rfc2217://"},
    };
    for (const Case& c : cases) {
        const RunResult r = Cli(c.args);
        const std::string what = c.args[0] + " " + c.args[2];
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << what << ": " << r.err;
        EXPECT_LT(r.cpuMs, 30 + r.wallMs / 10)
            << what << ": " << r.cpuMs << " ms of processor in " << r.wallMs << " ms";
        EXPECT_LT(r.wallMs, 10000) << what << ": told at once, not after waiting for a cure";
    }
}

// Replies that come late and in pieces, 50 to 200 ms each way, are one sensor's, read and
// written; a connection cut in the middle of a reply is a port failure with its reason.
TEST(DeviceServer, ASlowLinkIsOneSensorAndACutOneAFailure) {
    SensorProcess sensor({"--baud", "19200", "--address", "5"});
    DeviceServer server(sensor.path, "19200n81");
    for (unsigned seed : {1u, 2u}) {
        LinkProxy slow(server.telnetPort, 50, 150, seed);
        const std::string port = "rfc2217://127.0.0.1:" + std::to_string(slow.port);
        RunResult r = Cli({"read", "--port", port, "--baud", "19200"});
        EXPECT_EQ(r.exitCode, 0) << seed << ": " << r.err;
        EXPECT_EQ(r.out, seed == 1 ? "5\n" : "7\n");
        r = Cli({"write", "7", "--verify", "--port", port, "--baud", "19200"});
        EXPECT_EQ(r.exitCode, 0) << seed << ": " << r.err;
    }
    // (the server started afresh: the Telnet clients' leaving puts the terminal's settings back,
    // and must not fall into the raw client's exchange)
    server.Stop();
    server.Start();
    LinkProxy cut(server.rawPort, 0, 0, 3, 3);
    const RunResult r = Cli({"read", "--port", "socket://127.0.0.1:" + std::to_string(cut.port)});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("the device server closed the connection"), std::string::npos) << r.err;
}

// A remote end that floods without a reply in its bytes, as fast as loopback takes them, for as
// long as the program listens, costs the program bounded memory, and gives a verdict.
TEST(DeviceServer, ARemoteEndThatFloodsCostsBoundedMemory) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    std::thread flood([listener] {
        const int client = accept(listener, nullptr, nullptr);
        const std::string noise(1 << 16, 'x');
        // (until the program lets go, 20 s at most; a send to a closed socket must not end the
        // suite with SIGPIPE)
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client >= 0 && std::chrono::steady_clock::now() < end)
            if (send(client, noise.data(), noise.size(), MSG_NOSIGNAL) < 0) break;
        if (client >= 0) close(client);
    });
    // (under AddressSanitizer what is freed is kept aside for a while, which would read as the
    // program's own growth)
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           ((asan ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=0").c_str(), 1);
    const RunResult r =
        Cli({"read", "--port", "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
             "--timeout", "3000"});
    flood.join();
    close(listener);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // (an exchange that kept what it heard took 6 MiB more in this time; under AddressSanitizer
    // the program's own bookkeeping takes 2 MiB more)
    const long alone = Cli({"--version"}).maxRssKb;
    EXPECT_LT(r.maxRssKb, alone + 4096) << "KiB, against " << alone << " KiB for --version";
}
