// provision end to end: tarvik-cli against the virtual sensor, with sensors plugged and
// unplugged through the sensor's control pipe.

#include "TestKit.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvik::testkit;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A bench: one adapter (a sensor process that starts with nothing plugged, factory address 0)
// and tarvik-cli provision running on it in the background, its output in files; it polls every
// 100 ms, so that the tests do not wait the program's 300.
// What a bench runs: tarvik-cli's addresses and further arguments, the log as it is before,
// tarvik-sensor's further arguments; for a station of several in one folder, the prefix its files
// are named with; the log's path in the folder, and whether the port is reached through a link.
struct Station {
    std::string addresses;
    std::vector<std::string> extra = {};
    std::string log = {};
    std::vector<std::string> sensorArgs = {};
    std::string name = {};
    std::string logPath = "log.csv";
    bool viaLink = false;
    bool units = false; // standard input a pipe the test scans units into (Scan)
    // the port the station is given for the sensor's terminal (a device server's, serving it)
    std::function<std::string(const std::string&)> portFor = {};
};

class Bench {
  public:
    explicit Bench(Station s, std::shared_ptr<TempDir> folder = std::make_shared<TempDir>())
        : shared(std::move(folder)), dir(*shared), name(s.name), logFile(dir.File(s.logPath)) {
        if (!s.log.empty()) WriteFile(logFile, s.log);
        auto& sensorArgs = s.sensorArgs;
        const std::string control = dir.File(name + "control");
        if (mkfifo(control.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        sensorArgs.insert(sensorArgs.end(), {"--baud", "9600", "--address", "0", "--unplugged",
                                             "--control", control});
        sensor = std::make_unique<SensorProcess>(sensorArgs);
        controlFd = open(control.c_str(), O_WRONLY | O_CLOEXEC);
        std::string port = sensor->path;
        if (s.viaLink) {
            port = dir.File(name + "adapter");
            PointLink(sensor->path);
        }
        if (s.portFor) port = s.portFor(sensor->path);
        std::string command = "echo $$ >" + name + "pid; exec '" + std::string(TARVIK_CLI) +
                              "' provision " + s.addresses + " --port " + port + " --log " +
                              s.logPath + " --poll 100 >" + name + "out 2>" + name + "err";
        if (s.units) {
            // (held open both ways here, so that the program's open neither waits nor meets
            // the end of its input)
            const std::string scans = dir.File(name + "scans");
            if (mkfifo(scans.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
            scanFd = open(scans.c_str(), O_RDWR | O_CLOEXEC);
            command += " --units <" + name + "scans";
        }
        for (const auto& e : s.extra)
            command += " " + e;
        run = std::async(std::launch::async, [this, command] {
            return RunProgram({"/bin/sh", "-c", command}, dir.path);
        });
    }
    ~Bench() {
        if (run.valid() && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Signal(SIGKILL);
        close(controlFd);
        if (scanFd >= 0) close(scanFd);
    }

    // A line typed at the station, as a scanner types a serial number and Enter.
    void Scan(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(write(scanFd, text.data(), text.size()), ssize_t(text.size()));
    }

    // The adapter's link, as udev makes it: a new one renamed over the old.
    void PointLink(const std::string& to) const {
        const std::string link = dir.File(name + "adapter");
        EXPECT_EQ(symlink(to.c_str(), (link + ".new").c_str()), 0);
        EXPECT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
    }
    // The adapter pulled out (its terminal goes) and plugged back in behind the same link, with
    // a sensor on it.
    void Pull() { sensor.reset(); }
    void PlugBack(const std::vector<std::string>& args) {
        sensor = std::make_unique<SensorProcess>(args);
        PointLink(sensor->path);
    }

    void Control(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(write(controlFd, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string Out() const { return ReadFile(dir.File(name + "out")); }
    std::string Err() const { return ReadFile(dir.File(name + "err")); }
    std::string Log() const { return ReadFile(logFile); }

    // Waits until standard output has `n` of `what`.
    // (within 10 s: a sanitizer build beside the other phases of ./test has taken over 5)
    bool OutHas(const std::string& what, int n = 1, int ms = 30000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (Count(Out(), what) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The same of standard error, where the technician's prompts go.
    bool ErrHas(const std::string& what, int ms = 30000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (Count(Err(), what) >= 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Whether the log holds `what` within `ms`.
    bool LogHas(const std::string& what, int ms = 30000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (Log().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Signal(int sig) const { kill(std::stoi(ReadFile(dir.File(name + "pid"))), sig); }
    RunResult Finish() {
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            Signal(SIGKILL);
            ADD_FAILURE() << "provision did not end";
        }
        return run.get();
    }

    std::shared_ptr<TempDir> shared;
    TempDir& dir;
    std::string name;
    std::string logFile;
    std::unique_ptr<SensorProcess> sensor;
    int controlFd = -1;
    int scanFd = -1;
    std::future<RunResult> run;
};

} // namespace

TEST(Provision, EachSensorGetsTheNextAddressOnceAndAFailureIsNotCounted) {
    Bench bench({.addresses = "1-3", .extra = {"--json"}});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true"));
    // left plugged for several polls, it is not given a second address
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"sensor\""), 1);
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\""));
    // a sensor that does not keep its address fails, and its address goes to the next one
    bench.Control("plug 0 forget");
    ASSERT_TRUE(bench.OutHas("\"written\":\"2\",\"verified\":false"));
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 2));
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"2\",\"verified\":true"));
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 3));
    bench.Control("plug 7");
    const RunResult r = bench.Finish(); // the list is used up: it ends by itself
    EXPECT_EQ(r.exitCode, 1) << "a sensor failed";
    const std::string out = bench.Out();
    EXPECT_NE(out.find("\"found\":\"7\",\"written\":\"3\",\"verified\":true"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"error\":\"the sensor answers 0, not 2\""), std::string::npos) << out;
    EXPECT_NE(out.find("{\"command\":\"provision\",\"event\":\"summary\",\"given\":3,"
                       "\"failed\":1,\"aside\":0,\"in_doubt\":0,\"left\":0,\"exit\":1}\n"),
              std::string::npos)
        << out;
    // one JSON object a line
    EXPECT_EQ(Count(out, "\n"), Count(out, "{\"command\":\"provision\""));
    const std::string log = bench.Log();
    // (UTF-8 with its mark: a spreadsheet opens it as UTF-8)
    EXPECT_EQ(log.rfind("\xEF\xBB\xBFtime,port,found,written,result,detail,reservation,unit,"
                        "station\r\n",
                        0),
              0u)
        << log;
    EXPECT_EQ(Count(log, ",verified,"), 3) << log;
    // each outcome follows its reservation, on the disk before the sensor was written, and
    // carries its mark
    EXPECT_EQ(Count(log, ",writing,,"), 4) << log;
    const std::size_t at = log.find(",0,1,writing,,");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string mark = log.substr(at + 14, log.find("\r\n", at) - at - 14);
    EXPECT_NE(log.find(",0,1,verified,," + mark + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("," + bench.sensor->path + ",0,2,failed,\"the sensor answers 0, not 2\","),
              std::string::npos)
        << log;
}

TEST(Provision, ARestartGoesOnFromTheLogAndCtrlCEndsWithASummary) {
    // an earlier run gave A and C, and failed on B
    Bench bench({.addresses = "A-D",
                 .log = "time,port,found,written,result,detail\r\n"
                        "2026-12-01T10:00:00Z,\"COM3, bench 2\",0,A,verified,\r\n"
                        "2026-12-01T10:00:05Z,COM3,0,B,failed,\"the sensor answers 0, not B\"\r\n"
                        "2026-12-01T10:00:09Z,COM3,0,C,verified,\r\n"});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote B  verified"));
    bench.Signal(SIGINT);
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 0) << "nothing failed";
    EXPECT_NE(bench.Out().find("Given 1, failed 0, set aside 0, in doubt 0, left 1.\n"),
              std::string::npos)
        << bench.Out();
    EXPECT_NE(bench.Err().find("next address B ..."), std::string::npos);
    EXPECT_EQ(Count(bench.Log(), "\r\n"), 6) << bench.Log();
}

TEST(Provision, ALogThatIsNotOneStopsItBeforeAnySensorIsTouched) {
    SensorProcess sensor({"--baud", "0"});
    TempDir dir;
    WriteFile(dir.File("log.csv"), "time,port,found,written,result,detail\r\nmy notes\r\n");
    const RunResult r = RunProgram(
        {TARVIK_CLI, "provision", "1-3", "--port", sensor.path, "--log", "log.csv"}, dir.path);
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_NE(r.err.find("log.csv: line 2 is not a line of this log"), std::string::npos) << r.err;
    EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", sensor.path}).out, "1\n");
}

// The mishaps of a production line. Each one below once gave an address twice, lost the record
// of one, or stalled the line.

TEST(Provision, TwoStationsOnOneLogNeverGiveOneAddressTwice) {
    auto folder = std::make_shared<TempDir>();
    Bench a({.addresses = "1-4", .extra = {"--json"}, .sensorArgs = {"--drip", "15"}, .name = "a-"},
            folder);
    Bench b({.addresses = "1-4", .extra = {"--json"}, .sensorArgs = {"--drip", "15"}, .name = "b-"},
            folder);
    for (int round = 1; round <= 2; ++round) {
        a.Control("plug");
        b.Control("plug");
        ASSERT_TRUE(a.OutHas("\"verified\":true", round));
        ASSERT_TRUE(b.OutHas("\"verified\":true", round));
        a.Control("unplug");
        b.Control("unplug");
        if (round == 2) break;
        ASSERT_TRUE(a.OutHas("\"event\":\"gone\""));
        ASSERT_TRUE(b.OutHas("\"event\":\"gone\""));
    }
    // the pool is used up: both end by themselves (a station whose sensor was not the last one
    // once it is unplugged)
    EXPECT_EQ(a.Finish().exitCode, 0);
    EXPECT_EQ(b.Finish().exitCode, 0);
    const std::string log = a.Log();
    for (const char* address : {"1", "2", "3", "4"})
        EXPECT_EQ(Count(log, std::string(",0,") + address + ",verified,"), 1) << log;
    EXPECT_EQ(Count(log, "time,port"), 1) << log;
}

TEST(Provision, ASensorOfThisBatchAndACrowdedLineAreNeverWrittenAndAQuickSwapIsTheNextSensor) {
    Bench bench({"1-3"});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified"));
    bench.Control("unplug");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // the same sensor plugged back
    bench.Control("plug 1");
    ASSERT_TRUE(bench.OutHas("found 1  already has 1 from this batch; set it aside"));
    bench.Control("unplug");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // two sensors answer at once
    bench.Control("plug 0 also 5");
    ASSERT_TRUE(bench.OutHas("more than one sensor answers (or the line is noisy); nothing "
                             "written"));
    bench.Control("plug"); // one taken off: the line is not quiet yet, nothing is written
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(Count(bench.Log(), ",writing,"), 1) << bench.Log();
    bench.Control("unplug");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 2  verified"));
    // the next sensor in at once, before this one was seen gone
    bench.Control("plug 0");
    ASSERT_TRUE(bench.OutHas("wrote 3  verified"));
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 1) << "a sensor was set aside";
    EXPECT_NE(bench.Out().find("Given 3, failed 0, set aside 1, in doubt 0, left 0.\n"),
              std::string::npos)
        << bench.Out();
    EXPECT_EQ(Count(bench.Log(), ",writing,"), 3) << bench.Log();
}

TEST(Provision, AnAddressReservedAndNeverConcludedIsInDoubtForEveryLaterRun) {
    auto folder = std::make_shared<TempDir>();
    {
        // killed while the sensor takes its time to answer the write
        Bench slow({.addresses = "1-3", .sensorArgs = {"--write-delay", "3000"}}, folder);
        slow.Control("plug");
        for (int waited = 0; waited < 5000 && Count(slow.Log(), ",writing,") == 0; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(Count(slow.Log(), ",0,1,writing,,"), 1) << slow.Log();
        slow.Signal(SIGKILL);
        slow.Finish();
    }
    Bench next({.addresses = "1-3", .name = "next-"}, folder);
    next.Control("plug");
    ASSERT_TRUE(next.OutHas("wrote 2  verified"));
    next.Signal(SIGINT);
    EXPECT_EQ(next.Finish().exitCode, 0);
    EXPECT_NE(next.Out().find("Given 1, failed 0, set aside 0, in doubt 1, left 1.\n"),
              std::string::npos)
        << next.Out();
    EXPECT_NE(next.Err().find("2 addresses to give"), std::string::npos) << next.Err();
}

// A disk of 16 KiB in the folder (a tmpfs: root only), gone at the end.
struct SmallDisk {
    explicit SmallDisk(const TempDir& folder) : path(folder.File("disk")) {
        mkdir(path.c_str(), 0700);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k") == 0;
        error = mounted ? 0 : errno;
    }
    ~SmallDisk() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    // Takes every page that is left, with the file `fill`.
    void Fill() const {
        const int fill = open((path + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'y');
        while (write(fill, page.data(), page.size()) > 0) {
        }
        close(fill);
    }
    std::string path;
    bool mounted = false;
    int error = 0;
};

// A station whose log lies on a small disk of its own, in the bench's folder.
class ProvisionOnASmallDisk : public testing::Test {
  protected:
    void SetUp() override {
        small.emplace(*folder);
        if (!small->mounted)
            GTEST_SKIP() << "a small disk needs root to mount a tmpfs: "
                         << std::strerror(small->error);
        disk = small->path;
    }
    std::shared_ptr<TempDir> folder = std::make_shared<TempDir>();
    std::optional<SmallDisk> small;
    std::string disk;
};

TEST_F(ProvisionOnASmallDisk,
       AFullDiskStopsItBeforeTheSensorIsWrittenAndTheCutLineIsReadAfterwards) {
    // a log that ends 20 bytes short of a page, and nothing else free: the reservation is cut
    // after 20 bytes
    std::string log = "time,port,found,written,result,detail\r\n";
    const std::string line = "2026-12-01T10:00:00Z,COM3,0,Z,failed,";
    log += line + std::string(4096 - 20 - log.size() - line.size() - 2, 'x') + "\r\n";
    WriteFile(disk + "/log.csv", log);
    small->Fill();
    {
        Bench full({.addresses = "1-3", .name = "full-", .logPath = "disk/log.csv"}, folder);
        full.Control("plug");
        EXPECT_EQ(full.Finish().exitCode, 74);
        EXPECT_NE(full.Err().find("disk/log.csv: No space left on device"), std::string::npos)
            << full.Err();
        EXPECT_NE(full.Out().find("Given 0, failed 0, set aside 0, in doubt 0, left 3.\n"),
                  std::string::npos)
            << full.Out();
        EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", full.sensor->path}).out, "0\n")
            << "the sensor was written";
    }
    unlink((disk + "/fill").c_str());
    Bench next({.addresses = "1-3", .name = "next-", .logPath = "disk/log.csv"}, folder);
    next.Control("plug");
    ASSERT_TRUE(next.OutHas("wrote 1  verified"));
    next.Signal(SIGINT);
    EXPECT_EQ(next.Finish().exitCode, 0);
    EXPECT_NE(next.Err().find("disk/log.csv: line 3 was cut short"), std::string::npos)
        << next.Err();
    const RunResult again = RunProgram(
        {TARVIK_CLI, "provision", "1", "--port", next.sensor->path, "--log", "disk/log.csv"},
        folder->path);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("Given 0, failed 0, set aside 0, in doubt 0, left 0.\n"),
              std::string::npos)
        << again.out;
}

// The disk fills between the reservation and the outcome: the sensor is written, the log cannot
// say how that ended, and the technician is told which sensor to set aside.
TEST_F(ProvisionOnASmallDisk, AFullDiskAfterTheWriteNamesTheSensorToSetAside) {
    // The reservation ("T,PORT,0,1,writing,,MARK-1" and CR LF, the port the adapter's link)
    // fits in what is left of the log's page, and the outcome after it does not; nothing else
    // is free.
    const std::string port = folder->File("full-adapter");
    const std::size_t reservation = 20 + 1 + port.size() + 1 + 1 + 1 + 1 + 1 + 7 + 1 + 1 + 14 + 2;
    std::string log = "\xEF\xBB\xBFtime,port,found,written,result,detail,reservation\r\n"
                      "2026-12-01T10:00:00Z,COM3,0,Z,failed,";
    log += std::string(4096 - reservation - 10 - log.size() - 2, 'x') + "\r\n";
    WriteFile(disk + "/log.csv", log);
    // (the journal of a line that ran before, with room in its page)
    WriteFile(disk + "/log.csv.journal",
              "\xEF\xBB\xBFtime,port,found,written,result,detail,reservation\r\n");
    small->Fill();
    Bench full({.addresses = "1-3", .name = "full-", .logPath = "disk/log.csv", .viaLink = true},
               folder);
    full.Control("plug");
    EXPECT_EQ(full.Finish().exitCode, 74);
    EXPECT_NE(full.Err().find("No space left on device; the sensor on the line was written 1 and "
                              "the log does not say how that ended: set it aside, 1 is in doubt"),
              std::string::npos)
        << full.Err() << ReadFile(disk + "/log.csv");
    EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", full.sensor->path}).out, "1\n");
}

// An address in doubt (a station killed after its reservation) freed by hand: recorded in the log
// and the journal, so that a copy of the log saved over it from before does not take it back,
// and given again by the next station. A verified address is not released, nor a log that is
// not there made.
TEST(Provision, AnAddressInDoubtIsReleasedByHandAndGivenAgain) {
    auto folder = std::make_shared<TempDir>();
    const std::string before = "time,port,found,written,result,detail,reservation\r\n"
                               "2026-12-18T06:00:00Z,COM3,0,1,writing,,0123456789ab-1\r\n"
                               "2026-12-18T06:00:01Z,COM3,0,2,writing,,0123456789ab-2\r\n"
                               "2026-12-18T06:00:02Z,COM3,0,2,verified,,0123456789ab-2\r\n";
    const std::string log = folder->File("log.csv");
    WriteFile(log, before);
    const auto release = [&](const std::string& address, const std::string& file = "log.csv") {
        return RunProgram({TARVIK_CLI, "provision", "--release", address, "--log", file, "--json"},
                          folder->path);
    };
    RunResult r = release("2");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\"was\":\"verified\""), std::string::npos) << r.out;
    r = release("1", "no-such.csv");
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_FALSE(std::filesystem::exists(folder->File("no-such.csv")));
    r = release("1");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"was\":\"writing\",\"released\":true"), std::string::npos) << r.out;
    for (const std::string& file : {log, log + ".journal"})
        EXPECT_NE(ReadFile(file).find(",1,released,\"released by hand: no sensor holds it, the "
                                      "technician says\",0123456789ab-1"),
                  std::string::npos)
            << file;
    r = release("1");
    EXPECT_NE(r.out.find("\"was\":\"\",\"released\":false"), std::string::npos) << r.out;
    // a spreadsheet's copy from before saved over the log: the journal keeps the release
    WriteFile(log, before);
    Bench next({.addresses = "1-3"}, folder);
    next.Control("plug");
    ASSERT_TRUE(next.OutHas("wrote 1  verified")) << next.Err();
}

// A release never frees what a running station may still write: while the station that
// reserved the address runs (here, waiting on a sensor that answers its write only after 4 s),
// the release refuses and writes nothing; once that station is dead, it frees the address.
TEST(Provision, AReleaseRefusesWhileTheReservingStationRuns) {
    Bench a({.addresses = "1-3", .sensorArgs = {"--write-delay", "4000"}});
    a.Control("plug");
    ASSERT_TRUE(a.LogHas(",1,writing,"));
    const std::string before = ReadFile(a.logFile);
    RunResult r =
        RunProgram({TARVIK_CLI, "provision", "--release", "1", "--log", "log.csv"}, a.dir.path);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("1 is not released: the station that made the reservation "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("still runs, and may be writing it to a sensor now"), std::string::npos);
    EXPECT_EQ(ReadFile(a.logFile).substr(0, before.size()), before);
    EXPECT_EQ(ReadFile(a.logFile).find("released"), std::string::npos);
    a.Signal(SIGSTOP); // (asleep is alive)
    r = RunProgram({TARVIK_CLI, "provision", "--release", "1", "--log", "log.csv"}, a.dir.path);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    a.Signal(SIGKILL);
    a.Finish();
    r = RunProgram({TARVIK_CLI, "provision", "--release", "1", "--log", "log.csv"}, a.dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(a.logFile).find(",1,released,"), std::string::npos);
}

// A station stopped during a write (Ctrl+Z, a PC asleep) and continued: its pause is no
// sensor's slowness, and it polls again a poll's time after the read-back, as ever, not the
// length of its pause later. (Read in the station's own trace: the gap between the read-back's
// answer and the next poll, against a pause of 3 s.)
TEST(Provision, AStationContinuedAfterAStopPollsAtOnce) {
    Bench bench({.addresses = "1-3",
                 .extra = {"--trace", "trace.txt"},
                 .sensorArgs = {"--burst", "--write-delay", "300"}});
    bench.Control("plug");
    const auto trace = [&] { return ReadFile(bench.dir.File("trace.txt")); };
    for (int i = 0; i < 1500 && trace().find("> 21 53 65 74") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bench.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    bench.Signal(SIGCONT);
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    // the write, its read-back, and the poll after them
    std::vector<std::pair<double, std::string>> lines;
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        std::istringstream in(trace());
        bool written = false;
        int polls = 0;
        for (std::string line; std::getline(in, line);) {
            double ms = 0;
            if (std::sscanf(line.c_str(), "%lf ms", &ms) != 1) continue;
            written |= line.find("> 21 53 65 74") != std::string::npos;
            if (!written) continue;
            lines.emplace_back(ms, line);
            if (line.find("> 21 47 65 74") != std::string::npos && ++polls == 2) break;
        }
        if (polls == 2) break;
        lines.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(lines.size(), 3u) << trace();
    const double gap = lines.back().first - lines[lines.size() - 2].first;
    EXPECT_LT(gap, 2000) << "the next poll " << gap << " ms after the read-back's answer\n"
                         << trace();
    bench.Signal(SIGINT);
    bench.Finish();
}

// A trace of provision is written as it goes: a run killed leaves every burst before the kill.
TEST(Provision, AKilledRunLeavesItsTrace) {
    Bench bench({.addresses = "1-3", .extra = {"--trace", "trace.txt"}});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified"));
    bench.Signal(SIGKILL);
    bench.Finish();
    const std::string trace = ReadFile(bench.dir.File("trace.txt"));
    EXPECT_NE(trace.find(" ms  open "), std::string::npos) << trace;
    EXPECT_NE(trace.find("|!SetAddress1.|\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  < "), std::string::npos) << trace;
}

TEST(Provision, CtrlCWhileTheAdapterIsAwaitedEndsWithTheSummary) {
    Bench bench({.addresses = "1-3", .extra = {"--json"}});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"verified\":true"));
    bench.Pull();
    ASSERT_TRUE(bench.OutHas("\"event\":\"lost\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench.Signal(SIGINT);
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(bench.Out().find("\"event\":\"summary\",\"given\":1,\"failed\":0,\"aside\":0,"
                               "\"in_doubt\":0,\"left\":2,\"exit\":0}"),
              std::string::npos)
        << bench.Out() << bench.Err();
}

TEST(Provision, TheAdapterPulledOutIsWaitedForAndTheRunGoesOnWhenItIsBack) {
    Bench bench({.addresses = "1-3", .viaLink = true});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified"));
    bench.Pull();
    for (int waited = 0; waited < 5000; waited += 20) {
        if (bench.Err().find("waiting for it") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(bench.Err().find("The adapter is gone ("), std::string::npos) << bench.Err();
    bench.PlugBack({"--baud", "9600", "--address", "0"});
    ASSERT_TRUE(bench.OutHas("wrote 2  verified")) << bench.Err();
    EXPECT_NE(bench.Err().find("The adapter is back on "), std::string::npos) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_NE(bench.Out().find("Given 2, failed 0, set aside 0, in doubt 0, left 1.\n"),
              std::string::npos)
        << bench.Out();
}

// A device server that goes away (its power cut, its service restarted) is an adapter pulled:
// the station waits, silent, and goes on when the server is back.
TEST(Provision, ADeviceServerRestartedIsWaitedForAndTheRunGoesOn) {
    std::unique_ptr<DeviceServer> server;
    Bench bench({.addresses = "1-3", .portFor = [&](const std::string& terminal) {
                     server = std::make_unique<DeviceServer>(terminal);
                     return server->Rfc2217();
                 }});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    server->Stop();
    ASSERT_TRUE(bench.ErrHas("The adapter is gone (")) << bench.Err();
    // away for a while: the station tries it again now and then, costing nothing meanwhile
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server->Start();
    ASSERT_TRUE(bench.ErrHas("The adapter is back on ")) << bench.Err();
    // the sensor written is still on the line, and leaves only now
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bench.Control("unplug");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 2  verified")) << bench.Err();
    bench.Signal(SIGINT);
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(bench.Out().find("Given 2, failed 0, set aside 0, in doubt 0, left 1.\n"),
              std::string::npos)
        << "the sensor written, on the line all along, is no new sensor: " << bench.Out();
    EXPECT_LT(r.cpuMs, 100 + r.wallMs / 20) << r.cpuMs << " ms of processor in " << r.wallMs;
}

// Behind a slow, jittery link (50 to 200 ms each way, replies in pieces) a station still writes
// each sensor once, verifies it, and takes it for one sensor, not two and not none.
TEST(Provision, ASlowLinkToTheDeviceServerIsOneSensorWrittenOnce) {
    std::unique_ptr<DeviceServer> server;
    std::unique_ptr<LinkProxy> link;
    Bench bench({.addresses = "1-3", .portFor = [&](const std::string& terminal) {
                     server = std::make_unique<DeviceServer>(terminal);
                     link = std::make_unique<LinkProxy>(server->telnetPort, 50, 150, 7);
                     return "rfc2217://127.0.0.1:" + std::to_string(link->port);
                 }});
    for (int n = 1; n <= 2; ++n) {
        bench.Control("plug");
        ASSERT_TRUE(bench.OutHas("wrote " + std::to_string(n) + "  verified")) << bench.Err();
        bench.Control("unplug");
        ASSERT_TRUE(bench.ErrHas("next address " + std::to_string(n + 1))) << bench.Err();
    }
    bench.Signal(SIGINT);
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 0) << bench.Err();
    EXPECT_NE(bench.Out().find("Given 2, failed 0, set aside 0, in doubt 0, left 1.\n"),
              std::string::npos)
        << bench.Out() << bench.Err();
}

// What people and programs do to a log while two stations run on it. Each once made a station
// record into a file no one saw, forget its own reservations, or take a verified address for a
// free one.
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find("\r\n", start)) != std::string::npos; start = nl + 2)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const auto& l : lines)
        text += l + end;
    return text;
}

// The text of a log of ASCII lines (after the UTF-8 mark a new log has) as UTF-16 with its mark.
std::string Utf16(std::string_view ascii, bool bigEndian) {
    if (ascii.starts_with("\xEF\xBB\xBF")) ascii.remove_prefix(3);
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

// Rewrites the file in place (the same file, as an editor that saves in place does).
void InPlace(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
}

// A new file renamed onto the path, as LibreOffice, Excel, vim and sed -i save.
void SavedOver(const std::string& path, const std::string& text) {
    WriteFile(path + ".new", text);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

struct Mishap {
    const char* name;
    std::function<void(const std::string& path)> act;
    bool stops; // the stations stop before touching a sensor
};

const Mishap kMishaps[] = {
    {"SavedOverByASpreadsheet", [](const std::string& p) { SavedOver(p, ReadFile(p)); }, false},
    {"MovedAwayAndANewOneStarted",
     [](const std::string& p) {
         ASSERT_EQ(rename(p.c_str(), (p + ".old").c_str()), 0);
         WriteFile(p, "time,port,found,written,result,detail\r\n");
     },
     false},
    {"Deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, true},
    // as Excel saves over a file server: the old file renamed aside, a moment, the new one
    // renamed onto the name, the old one deleted
    {"SavedOverWithAMomentBetweenTheRenames",
     [](const std::string& p) {
         const std::string text = ReadFile(p);
         WriteFile(p + ".tmp", text);
         ASSERT_EQ(rename(p.c_str(), (p + ".old").c_str()), 0);
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         ASSERT_EQ(rename((p + ".tmp").c_str(), p.c_str()), 0);
         ASSERT_EQ(unlink((p + ".old").c_str()), 0);
     },
     false},
    {"Emptied", [](const std::string& p) { InPlace(p, ""); }, false},
    {"RewrittenShorter",
     [](const std::string& p) {
         auto lines = Lines(ReadFile(p));
         lines.resize(2);
         InPlace(p, Joined(lines, "\r\n"));
     },
     false},
    {"MendedInPlaceWithOtherLineEnds",
     [](const std::string& p) { InPlace(p, Joined(Lines(ReadFile(p)), "\n")); }, false},
    {"SortedByResult",
     [](const std::string& p) {
         auto lines = Lines(ReadFile(p));
         // "writing" after "verified": the last line of an address is its reservation
         std::sort(lines.begin() + 1, lines.end(), [](const std::string& a, const std::string& b) {
             return a.find(",writing,") == std::string::npos &&
                    b.find(",writing,") != std::string::npos;
         });
         SavedOver(p, Joined(lines, "\r\n"));
     },
     false},
    {"NewestFirst",
     [](const std::string& p) {
         auto lines = Lines(ReadFile(p));
         std::reverse(lines.begin() + 1, lines.end());
         InPlace(p, Joined(lines, "\r\n"));
     },
     false},
    {"SavedWithCrLineEnds",
     [](const std::string& p) { SavedOver(p, Joined(Lines(ReadFile(p)), "\r")); }, false},
    {"SavedAsUtf16LittleEndian",
     [](const std::string& p) { SavedOver(p, Utf16(ReadFile(p), false)); }, false},
    {"SavedAsUtf16BigEndian", [](const std::string& p) { SavedOver(p, Utf16(ReadFile(p), true)); },
     false},
    {"NulsLeftAtTheEnd",
     [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "\0\0\0\0", 4), 4);
         close(fd);
     },
     false},
    {"NulsInTheMiddle",
     [](const std::string& p) {
         auto lines = Lines(ReadFile(p));
         lines.insert(lines.begin() + 2, std::string(8, '\0'));
         InPlace(p, Joined(lines, "\r\n"));
     },
     true},
};

void PrintTo(const Mishap& m, std::ostream* os) {
    *os << m.name;
}

class LogMishap : public testing::TestWithParam<Mishap> {};

std::vector<std::string> Verified(const std::string& out) {
    std::vector<std::string> given;
    for (std::size_t at = 0; (at = out.find("\"written\":\"", at)) != std::string::npos; ++at)
        if (out.compare(at + 12, 20, "\",\"verified\":true,\"r") == 0)
            given.push_back(out.substr(at + 11, 1));
    return given;
}

} // namespace

TEST_P(LogMishap, TwoStationsGiveNoAddressTwiceAndTheFileAtThePathHoldsTheirLines) {
    const Mishap& m = GetParam();
    auto folder = std::make_shared<TempDir>();
    const std::string log = folder->File("log.csv");
    // (the sensors' replies drip in: a line end in the next read is no second sensor)
    Bench a({.addresses = "1-4", .extra = {"--json"}, .sensorArgs = {"--drip", "5"}, .name = "a-"},
            folder);
    Bench b({.addresses = "1-4", .extra = {"--json"}, .sensorArgs = {"--drip", "5"}, .name = "b-"},
            folder);
    for (Bench* s : {&a, &b}) {
        s->Control("plug");
        ASSERT_TRUE(s->OutHas("\"verified\":true"));
        s->Control("unplug");
        ASSERT_TRUE(s->OutHas("\"event\":\"gone\""));
    }
    m.act(log);
    for (Bench* s : {&a, &b})
        s->Control("plug");
    if (m.stops) {
        for (Bench* s : {&a, &b}) {
            EXPECT_EQ(s->Finish().exitCode, 74);
            EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", s->sensor->path}).out, "0\n")
                << "the sensor was written";
        }
        EXPECT_NE((a.Err() + b.Err()).find("log.csv"), std::string::npos) << a.Err();
        return;
    }
    for (Bench* s : {&a, &b}) {
        ASSERT_TRUE(s->OutHas("\"verified\":true", 2)) << s->Err() << s->Out() << ReadFile(log);
        s->Control("unplug");
    }
    EXPECT_EQ(a.Finish().exitCode, 0) << a.Err();
    EXPECT_EQ(b.Finish().exitCode, 0) << b.Err();
    std::vector<std::string> given = Verified(a.Out());
    for (const auto& g : Verified(b.Out()))
        given.push_back(g);
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, (std::vector<std::string>{"1", "2", "3", "4"}));
    // the file at the path holds them all: a third station finds nothing left to give
    const RunResult third =
        RunProgram({TARVIK_CLI, "provision", "1-4", "--port", a.sensor->path, "--log", "log.csv"},
                   folder->path);
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_NE(third.out.find("Given 0, failed 0, set aside 0, in doubt 0, left 0.\n"),
              std::string::npos)
        << third.out << third.err << ReadFile(log);
    if (getenv("TARVIK_SHOW_LOG")) std::fprintf(stderr, "%s\n", ReadFile(log).c_str());
}

INSTANTIATE_TEST_SUITE_P(Provision, LogMishap, testing::ValuesIn(kMishaps),
                         [](const auto& info) { return std::string(info.param.name); });

// The line at the moment of writing: a second sensor plugged in after the first was found is
// heard before the write, at the write, or at the read-back; never is the address given as
// verified when it may be on two sensors.
TEST(Provision, ASecondSensorPluggedInWhileTheFirstIsWrittenIsHeardAndNothingIsVerified) {
    struct Case {
        const char* when;
        const char* plug; // the second one answers from this frame on
        const char* told;
        const char* logged;
    } cases[] = {
        {"before the write", "plug 0 also 5 late 2", "more than one sensor answers", nullptr},
        {"at the write", "plug 0 also 5 late 3", "IN DOUBT: more than one sensor answered",
         ",0,1,doubled,"},
        {"at the read-back", "plug 0 also 5 late 4", "IN DOUBT: more than one sensor answered",
         ",0,1,doubled,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        Bench bench({"1-3"});
        bench.Control(c.plug);
        ASSERT_TRUE(bench.OutHas(c.told)) << bench.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (c.logged) {
            EXPECT_EQ(Count(bench.Log(), c.logged), 1) << bench.Log();
        } else {
            EXPECT_EQ(Count(bench.Log(), ",writing,"), 0) << bench.Log();
        }
        // the address in doubt is not given again: the next single sensor gets 2
        bench.Control("unplug");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        bench.Control("plug");
        ASSERT_TRUE(bench.OutHas("wrote " + std::string(c.logged ? "2" : "1") + "  verified"));
        bench.Signal(SIGINT);
        EXPECT_EQ(bench.Finish().exitCode, c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_NE(bench.Out().find("Given 1, failed 0, set aside 1, in doubt 1, left 1.\n"),
                      std::string::npos)
                << bench.Out();
        }
    }
}

// A read-back that gets no answer says nothing of what the sensor holds: the address may be on
// it, and goes to no other sensor.
TEST(Provision, AReadBackWithoutAnAnswerLeavesTheAddressInDoubt) {
    struct Case {
        const char* what;
        std::vector<std::string> sensor;
        bool pull; // the sensor pulled once the address is reserved
    } cases[] = {
        {"answering after the time limit", {"--write-delay", "2500"}, false},
        {"pulled after taking the write", {"--write-delay", "600"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench({.addresses = "1-3", .extra = {"--timeout", "400"}, .sensorArgs = c.sensor});
        bench.Control("plug");
        if (c.pull) {
            for (int waited = 0; waited < 5000 && Count(bench.Log(), ",writing,") == 0;
                 waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bench.Control("unplug");
        }
        ASSERT_TRUE(bench.OutHas("IN DOUBT: no address reply to the read-back")) << bench.Err();
        EXPECT_EQ(Count(bench.Log(), ",0,1,unknown,"), 1) << bench.Log();
        bench.Signal(SIGINT);
        EXPECT_EQ(bench.Finish().exitCode, 1);
        EXPECT_NE(bench.Out().find("in doubt 1, left 2.\n"), std::string::npos) << bench.Out();
    }
}

// A two-wire RS-485 adapter with its receiver on: every frame comes back before the answer.
TEST(Provision, AnEchoingAdapterIsReadWrittenAndProvisioned) {
    SensorProcess echo({"--echo", "--address", "0"});
    EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", echo.path}).out, "0\n");
    const RunResult w = RunProgram({TARVIK_CLI, "write", "7", "--verify", "--port", echo.path});
    EXPECT_EQ(w.exitCode, 0) << w.out << w.err;
    Bench bench({.addresses = "1-3", .sensorArgs = {"--echo"}});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
}

// The test holds the log's lock, as another station does (its one byte far past the end), taken
// with `how` (F_SETLK, or F_SETLKW to wait for it); gives the file, -1 when not held.
int HoldTheLog(const TempDir& folder, int how) {
    const int fd = open(folder.File("log.csv").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // (the stations' lock byte, far past the end: not the stations' signs of life after it)
    lock.l_start = static_cast<off_t>(0x7FFFFFFF00000000LL);
    lock.l_len = 1;
    if (fd >= 0 && fcntl(fd, how, &lock) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A release begun while the station that reserved the address ran (asleep, here), which waits
// for the lock while that station wakes, writes the sensor and ends: it frees nothing, for the
// technician looked before the sensor was written.
TEST(Provision, AReleaseBegunWhileItsStationRanFreesNothingThoughTheStationEndsMeanwhile) {
    Bench a({.addresses = "1-3", .sensorArgs = {"--write-delay", "4000"}});
    a.Control("plug");
    ASSERT_TRUE(a.LogHas(",1,writing,"));
    // (stopped once it has let go of the lock after its reservation, however slowly it runs:
    // asleep while it waits on its sensor)
    int fd = -1;
    for (int tries = 0; tries < 500 && fd < 0; ++tries) {
        a.Signal(SIGSTOP);
        fd = HoldTheLog(a.dir, F_SETLK);
        if (fd >= 0) break;
        a.Signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0);
    const std::string err = a.dir.File("release-err.txt");
    auto release = std::async(std::launch::async, [&] {
        return RunProgram(
            {"/bin/sh", "-c",
             std::string(TARVIK_CLI) + " provision --release 1 --log log.csv 2>release-err.txt"},
            a.dir.path);
    });
    // (told once it has waited a while for the lock: it has looked at the station before)
    const auto told = [&] { return ReadFile(err).find("is held by another station"); };
    for (int i = 0; i < 1500 && told() == std::string::npos &&
                    release.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i) {
    }
    if (told() == std::string::npos) {
        close(fd);
        const RunResult r = release.get();
        FAIL() << r.exitCode << r.out << r.err << ReadFile(err);
    }
    a.Signal(SIGKILL);
    a.Finish();
    close(fd);
    const RunResult r = release.get();
    EXPECT_EQ(r.exitCode, 1) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("1 is not released: the station that made the reservation "),
              std::string::npos)
        << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("was running as this release began, and has ended since"),
              std::string::npos)
        << ReadFile(err);
    EXPECT_EQ(ReadFile(a.logFile).find("released"), std::string::npos);
}

// A station stopped while it holds the lock (Ctrl+Z, a laptop asleep): here the test holds it.
TEST(Provision, AStationWaitingLongForTheLogSaysWhoHoldsItAndGoesOnWhenItIsLetGo) {
    auto folder = std::make_shared<TempDir>();
    WriteFile(folder->File("log.csv"), "time,port,found,written,result,detail,reservation\r\n");
    const int fd = HoldTheLog(*folder, F_SETLK);
    ASSERT_GE(fd, 0);
    // (its replies drip in, so that a read that let go at the address would leave the CR for
    // the station's first poll)
    Bench bench({.addresses = "1-3", .sensorArgs = {"--drip", "40"}}, folder);
    bench.Control("plug");
    const std::string told = "the log log.csv is held by another station (process " +
                             std::to_string(getpid()) + " on this PC); waiting for it to let go.";
    for (int waited = 0; waited < 4000 && bench.Err().find(told) == std::string::npos; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(bench.Err().find(told), std::string::npos) << bench.Err();
    EXPECT_EQ(Count(bench.Err(), "is held by another station"), 1) << "said once";
    EXPECT_EQ(RunProgram({TARVIK_CLI, "read", "--port", bench.sensor->path}).out, "0\n");
    close(fd); // lets go
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_EQ(bench.Err().find("more than one sensor"), std::string::npos) << bench.Err();
}

// A station stopped (Ctrl+Z, SIGSTOP) while it waits for the log, and resumed: the time it stood
// still is its own, not the disk's or the file server's.
TEST(Provision, AStationStoppedAndResumedDoesNotBlameTheLogsDisk) {
    auto folder = std::make_shared<TempDir>();
    WriteFile(folder->File("log.csv"), "time,port,found,written,result,detail,reservation\r\n");
    const int fd = HoldTheLog(*folder, F_SETLK);
    ASSERT_GE(fd, 0);
    Bench bench({"1-3"}, folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bench.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    bench.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(fd); // lets go
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_EQ(bench.Err().find("cannot be reached"), std::string::npos) << bench.Err();
}

// The line as sensors and adapters deliver it: a reply's bytes one by one with gaps between
// them, however the station's reads fall; answers so slow that each lands in the next poll's
// time; replies framed with CR LF. One sensor is one, and two on the jig are two.
struct LineKind {
    const char* name;
    std::vector<std::string> sensor;
    // Answers land a poll late: a sensor plugged in as the first is written may be heard before
    // the write instead, which is then not made.
    bool heardLate = false;
    // The station's poll: a dripping line's two replies, one after the other, take longer than
    // the suites' quick 100 ms, and a busy machine's pause between them would leave the second
    // to the next poll; the default 300 ms holds both.
    std::vector<std::string> station = {};
};
void PrintTo(const LineKind& kind, std::ostream* os) {
    *os << kind.name;
}
class OnALine : public testing::TestWithParam<LineKind> {};

const LineKind kLineKinds[] = {
    {"Dripping", {"--drip", "15"}, false, {"--poll", "300"}},
    {"AnsweringInTheNextPollsTime", {"--late", "150"}, true},
    {"FramedWithCrLf", {"--crlf", "--drip", "5"}, false, {"--poll", "300"}},
};

TEST_P(OnALine, OneSensorIsWrittenOnceAndTwoAreNeverWritten) {
    std::vector<std::string> extra = GetParam().station;
    extra.push_back("--json");
    Bench bench({.addresses = "1-3", .extra = extra, .sensorArgs = GetParam().sensor});
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true")) << bench.Out() << bench.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"sensor\""), 1) << bench.Out();
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"")) << bench.Out() << bench.Err();
    bench.Control("plug 0 also 5");
    ASSERT_TRUE(bench.OutHas("\"event\":\"crowded\"")) << bench.Out() << bench.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 2)) << bench.Out() << bench.Err();
    // a second sensor that joins as the first is written: the write is doubled, and nothing is
    // verified
    bench.Control("plug 0 also 6 late 3");
    const std::string doubled = "\"written\":\"2\",\"verified\":false";
    for (int waited = 0; waited < 30000 && Count(bench.Out(), doubled) == 0 &&
                         Count(bench.Out(), "\"event\":\"crowded\"") < 2;
         waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool heardFirst = Count(bench.Out(), "\"event\":\"crowded\"") == 2;
    if (!heardFirst || !GetParam().heardLate) {
        ASSERT_TRUE(bench.OutHas(doubled)) << bench.Out() << bench.Err();
    }
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 3)) << bench.Out() << bench.Err();
    bench.Control("plug");
    const char* next =
        heardFirst ? "\"written\":\"2\",\"verified\":true" : "\"written\":\"3\",\"verified\":true";
    ASSERT_TRUE(bench.OutHas(next)) << bench.Out() << bench.Err();
    if (heardFirst) { // (3 is still to give)
        bench.Control("unplug");
        ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 4)) << bench.Out() << bench.Err();
        bench.Control("plug");
        ASSERT_TRUE(bench.OutHas("\"written\":\"3\",\"verified\":true"))
            << bench.Out() << bench.Err();
    }
    EXPECT_EQ(bench.Finish().exitCode, heardFirst ? 0 : 1);
    const std::string log = bench.Log();
    EXPECT_EQ(Count(log, ",writing,"), 3) << log;
    EXPECT_EQ(Count(log, ",0,2,doubled,"), heardFirst ? 0 : 1) << log;
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"crowded\""), heardFirst ? 2 : 1) << bench.Out();
}

// Two sensors on the line, and one of them taken off without a quiet moment between: the station
// waits for the line to clear, as ever, and says so once the wait lasts; then the next sensor.
TEST(Provision, AStationWaitingForACrowdToLeaveSaysSo) {
    Bench bench({.addresses = "1-3"});
    bench.Control("plug 0 also 5");
    ASSERT_TRUE(bench.OutHas("more than one sensor answers")) << bench.Out() << bench.Err();
    bench.Control("plug 0");
    ASSERT_TRUE(bench.ErrHas("Still waiting for the line to fall quiet: more than one sensor "
                             "answered; take every sensor off it."))
        << bench.Out() << bench.Err();
    EXPECT_EQ(Count(bench.Log(), ",writing,"), 0) << bench.Log();
    bench.Control("unplug");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Out() << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Provision, OnALine, testing::ValuesIn(kLineKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Provision, ResultsGoToTheTerminalWhenStandardOutputFailsAndTheRunEndsWith74) {
    Bench bench({.addresses = "1", .extra = {">/dev/full"}});
    bench.Control("plug");
    EXPECT_EQ(bench.Finish().exitCode, 74);
    EXPECT_NE(bench.Err().find("wrote 1  verified"), std::string::npos) << bench.Err();
    EXPECT_NE(bench.Err().find("Given 1, failed 0, set aside 0, in doubt 0, left 0."),
              std::string::npos)
        << bench.Err();
}

// A device or a folder given as the log is refused as a usage error, before the line is touched.
TEST(Provision, ALogThatIsNoFileIsNamedAsTheLog) {
    SensorProcess sensor;
    TempDir dir;
    for (const std::string& log : std::vector<std::string>{"/dev/zero", "/dev/full", dir.path}) {
        const RunResult r =
            RunProgram({TARVIK_CLI, "provision", "1-3", "--port", sensor.path, "--log", log});
        EXPECT_EQ(r.exitCode, 64) << log;
        EXPECT_NE(r.err.find("--log " + log + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("port"), std::string::npos) << r.err;
    }
}

// The adapter pulled while the station waits for the log: what notices it first is a read, and
// the station waits for the adapter as it does anywhere else.
TEST(Provision, TheAdapterPulledWhileTheLogIsHeldIsWaitedFor) {
    auto folder = std::make_shared<TempDir>();
    WriteFile(folder->File("log.csv"), "time,port,found,written,result,detail,reservation\r\n");
    Bench bench({.addresses = "1-3", .viaLink = true}, folder);
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified"));
    bench.Control("unplug");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const int fd = HoldTheLog(*folder, F_SETLKW);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    bench.Pull();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
    for (int waited = 0; waited < 5000 && bench.Err().find("waiting for it") == std::string::npos;
         waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(bench.Err().find("The adapter is gone ("), std::string::npos) << bench.Err();
    bench.PlugBack({"--baud", "9600", "--address", "0"});
    ASSERT_TRUE(bench.OutHas("wrote 2  verified")) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
}

// With --units each unit's serial number is scanned before its sensor, and its lines name it and
// the station. A unit that holds an address (plugged back after a reset, its sensor answering 0
// again) is told with its address and line and not written, and must leave the line first.
TEST(ProvisionUnits, EachUnitIsRecordedWithItsAddressAndAUnitPluggedBackIsNotWritten) {
    Bench bench({.addresses = "1-3", .extra = {"--json", "--station", "'Line 2'"}, .units = true});
    bench.Scan("SN-0100");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true")) << bench.Err();
    EXPECT_NE(bench.Out().find("\"unit\":\"SN-0100\",\"station\":\"Line 2\""), std::string::npos)
        << bench.Out();
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\""));
    bench.Control("plug"); // the same unit, reset to 0, plugged before its scan
    bench.Scan("SN-0100");
    ASSERT_TRUE(bench.OutHas("\"event\":\"unit-known\""));
    EXPECT_NE(bench.Out().find("\"unit\":\"SN-0100\",\"address\":\"1\",\"result\":\"verified\","
                               "\"line\":3,"),
              std::string::npos)
        << bench.Out();
    // the station waits for it to go before it takes the next scan: the next unit's number,
    // scanned at once, is not given to the one still on the line
    bench.Scan("SN-0101");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"sensor\""), 1) << bench.Out();
    bench.Control("unplug");
    // (plugged again only once the station has seen it go, however long a busy machine takes)
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", 2)) << bench.Out();
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"2\",\"verified\":true")) << bench.Out();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    const std::string log = bench.Log();
    EXPECT_EQ(Count(log, ",SN-0100,Line 2\r\n"), 2) << log;
    EXPECT_EQ(Count(log, ",SN-0101,Line 2\r\n"), 2) << log;
    const RunResult units = RunProgram({TARVIK_CLI, "units", "log.csv"}, bench.dir.path);
    EXPECT_EQ(units.exitCode, 0) << units.err;
    EXPECT_NE(units.out.find("SN-0100  1  verified  Line 2  "), std::string::npos) << units.out;
    EXPECT_NE(units.out.find("SN-0101  2  verified  Line 2  "), std::string::npos) << units.out;
}

// A serial number is what a person reads: "é" scanned as one character, and then typed as "e"
// and an accent, is one unit, which the station does not write again and units shows once.
TEST(ProvisionUnits, AUnitTypedWithItsAccentApartIsTheSameUnit) {
    Bench bench({.addresses = "1-3", .extra = {"--json"}, .units = true});
    bench.Scan("SN-\xc3\xa9");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true")) << bench.Err();
    bench.Control("unplug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\""));
    bench.Control("plug");
    bench.Scan("SN-e\xcc\x81");
    ASSERT_TRUE(bench.OutHas("\"event\":\"unit-known\"")) << bench.Out();
    EXPECT_NE(bench.Out().find("\"unit\":\"SN-\\u00e9\",\"address\":\"1\""), std::string::npos)
        << bench.Out();
    bench.Signal(SIGINT);
    bench.Finish();
    const RunResult units = RunProgram({TARVIK_CLI, "units", "log.csv", "--json"}, bench.dir.path);
    EXPECT_EQ(units.exitCode, 0) << units.err;
    EXPECT_EQ(Count(units.out, "\"unit\":"), 1) << units.out;
    EXPECT_NE(units.out.find("\"faults\":[]"), std::string::npos) << units.out;
}

// units reads a log by the rules a station reads it by: a file that is no log (a system file, a
// spreadsheet of something else, random bytes, one larger than any log) is refused (74) in the
// words provision gives for it; a last line that lacks only its end counts, as it does for a
// station; a log without units says so, and prints no row.
TEST(ProvisionUnits, UnitsReadsALogAsAStationDoes) {
    SensorProcess sensor;
    TempDir dir;
    WriteFile(dir.File("people.csv"), "name,phone\nIvan,+7 900 000\n");
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 256);
    WriteFile(dir.File("noise.bin"), noise);
    std::filesystem::resize_file(dir.File("noise.bin"), 300ull << 20); // (a hole: no disk taken)
    for (const std::string& file :
         {"/etc/passwd"s, dir.File("people.csv"), dir.File("noise.bin")}) {
        const RunResult units = RunProgram({TARVIK_CLI, "units", file});
        EXPECT_EQ(units.exitCode, 74) << file << ": " << units.out;
        const RunResult station =
            RunProgram({TARVIK_CLI, "provision", "1-3", "--port", sensor.path, "--log", file});
        EXPECT_EQ(station.exitCode, 74) << file;
        const std::string words = units.err.substr(0, units.err.find('\n'));
        EXPECT_NE(words.find("the log " + file), std::string::npos) << words;
        EXPECT_NE(station.err.find(words), std::string::npos) << words << "\n" << station.err;
    }
    WriteFile(dir.File("log.csv"),
              "time,port,found,written,result,detail,reservation,unit,station\r\n"
              "2026-12-18T06:00:00Z,COM3,0,1,writing,,0123456789ab-1,SN-1,L1\r\n"
              "2026-12-18T06:00:01Z,COM3,0,1,verified,,0123456789ab-1,SN-1,L1");
    RunResult r = RunProgram({TARVIK_CLI, "units", "log.csv"}, dir.path);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "SN-1  1  verified  L1  2026-12-18T06:00:01Z\n");
    WriteFile(dir.File("plain.csv"), "time,port,found,written,result,detail,reservation\r\n");
    r = RunProgram({TARVIK_CLI, "units", "plain.csv"}, dir.path);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("names no unit"), std::string::npos) << r.err;
}

// A scan that is no serial number is refused and asked again, and nothing of it reaches the
// log; one in any script is kept as typed, in the log's own encoding (here Windows-1251, as a
// spreadsheet saved it), where a character that encoding lacks is refused rather than made "?".
TEST(ProvisionUnits, AScanThatIsNoSerialNumberIsRefusedAndACyrillicOneIsKept) {
    const std::string before = "time,port,found,written,result,detail,reservation\r\n"
                               "2026-12-18T06:00:00Z,COM3,0,9,failed,\xcd\xe5\xf2,\r\n";
    Bench bench({.addresses = "1-3", .extra = {"--json"}, .log = before, .units = true});
    const std::vector<std::string> refused = {"",
                                              "   ",
                                              "=HYPERLINK(\"x\")",
                                              "\x1b[31mRED",
                                              "a\a"
                                              "b",
                                              std::string(65, 'x'),
                                              "\xe6\x97\xa5-1",
                                              "\xff"};
    for (const std::string& scan : refused)
        bench.Scan(scan);
    bench.Scan("\xd0\x96\xd1\x83\xd0\xba-7"); // Жук-7
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true")) << bench.Out();
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"scan-refused\""), int(refused.size())) << bench.Out();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    const std::string log = bench.Log();
    EXPECT_EQ(Count(log, ",\xc6\xf3\xea-7,"), 2) << log;
    for (const char* trace : {"HYPERLINK", "RED", "xxxxxxxx", "?"})
        EXPECT_EQ(log.find(trace), std::string::npos) << trace << "\n" << log;
}

// Ctrl+C while the station waits for a scan ends the run with its summary.
TEST(ProvisionUnits, CtrlCAtTheScanEndsWithTheSummary) {
    Bench bench({.addresses = "1-3", .units = true});
    for (int i = 0; i < 1500 && bench.Err().find("Scan the unit") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(bench.Err().find("Scan the unit's serial number"), std::string::npos) << bench.Err();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_NE(bench.Out().find("Given 0, failed 0, set aside 0, in doubt 0, left 3."),
              std::string::npos)
        << bench.Out();
}

// A unit refused for the address it has, plugged and pulled, and the next one scanned and
// plugged at once (faster than the line falls quiet for the polls a unit's leaving takes): the
// sensor answering another address is the next unit's, written; the refused one is not.
TEST(ProvisionUnits, ARefusedUnitSwappedFastForTheNextIsASwap) {
    const std::string before =
        "time,port,found,written,result,detail,reservation,unit,station\r\n"
        "2026-12-18T06:00:00Z,COM3,0,1,writing,,0123456789ab-1,SN-OLD,L1\r\n"
        "2026-12-18T06:00:01Z,COM3,0,1,verified,,0123456789ab-1,SN-OLD,L1\r\n";
    Bench bench({.addresses = "1-3",
                 .extra = {"--json", "--trace", "trace.txt"},
                 .log = before,
                 .sensorArgs = {"--burst"}, // (a reply a line of the trace)
                 .units = true});
    bench.Scan("SN-OLD");
    ASSERT_TRUE(bench.OutHas("\"event\":\"unit-known\"")) << bench.Out();
    // (the refused unit, answering its address, heard by the station before it is pulled)
    const auto heard = [&](const std::string& reply) {
        return Count(ReadFile(bench.dir.File("trace.txt")), reply);
    };
    const int before1 = heard("< 21 61 64 72 31");
    bench.Control("plug 1");
    for (int i = 0; i < 1500 && heard("< 21 61 64 72 31") == before1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bench.Control("unplug");
    bench.Scan("SN-NEW");
    bench.Control("plug 0");
    ASSERT_TRUE(bench.OutHas("\"written\":\"2\",\"verified\":true")) << bench.Out();
    EXPECT_NE(bench.Out().find("\"unit\":\"SN-NEW\""), std::string::npos) << bench.Out();
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_EQ(Count(bench.Log(), ",SN-OLD,"), 2) << bench.Log();
}

// Scanners as they come: a scan ends at Tab, CR alone, CR LF or LF (a scanner's suffix, whatever
// it is set to), each unit its own, with nothing lost between them; a GS1 DataMatrix (its AIM
// identifier, GTIN, expiry and serial number, a GS after a field of no fixed length) gives its
// serial number as the unit and its GTIN on the reservation's line; a GS1 label without a serial
// number is refused in words.
TEST(ProvisionUnits, AScanEndsAtWhicheverSuffixTheScannerSends) {
    Bench bench({.addresses = "1-6", .extra = {"--json"}, .units = true});
    const std::string scans = "]d2010950600013435210LOT7\x1d"
                              "21SN-NOSERIAL-IS-HERE\r\n" // (a lot, then the serial number)
                              "]C10109506000134352\x1d\r" // (no serial number: refused)
                              "SN-A\tSN-B\rSN-C\r\nSN-D\n";
    ASSERT_EQ(write(bench.scanFd, scans.data(), scans.size()), ssize_t(scans.size()));
    for (int unit = 0; unit < 5; ++unit) {
        bench.Control("plug");
        ASSERT_TRUE(bench.OutHas("\"verified\":true", unit + 1)) << bench.Out() << bench.Err();
        bench.Control("unplug");
        ASSERT_TRUE(bench.OutHas("\"event\":\"gone\"", unit + 1)) << bench.Out() << bench.Err();
    }
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"scan-refused\""), 1) << bench.Out();
    EXPECT_NE(bench.Out().find("a GS1 label without a serial number (AI 21)"), std::string::npos)
        << bench.Out();
    const std::string log = bench.Log();
    for (const char* unit :
         {",1,writing,GTIN 09506000134352,", ",SN-NOSERIAL-IS-HERE,", ",2,verified,,", ",SN-A,",
          ",3,verified,,", ",SN-B,", ",4,verified,,", ",SN-C,", ",5,verified,,", ",SN-D,"})
        EXPECT_NE(log.find(unit), std::string::npos) << unit << "\n" << log;
}

// --on-verified runs its program, no shell between, after each verified line is on the disk,
// the event on its standard input; one that fails is told with the unit and its address, and
// the station waits for Enter before the next sensor.
TEST(ProvisionUnits, TheProgramRunsForEachUnitVerifiedAndAFailureWaitsForEnter) {
    Bench bench({.addresses = "1-3",
                 .extra = {"--json", "--on-verified", "/bin/sh", "-c",
                           "'cat >>events; echo \"$1\" >>words; exit 3'", "label", "'a b'"},
                 .units = true});
    bench.Scan("SN-1");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"event\":\"on-verified-failed\"")) << bench.Err();
    EXPECT_NE(bench.Out().find("\"unit\":\"SN-1\",\"address\":\"1\",\"error\":\"/bin/sh failed "
                               "(exit code 3)\",\"waiting\":true"),
              std::string::npos)
        << bench.Out();
    const std::string event = ReadFile(bench.dir.File("events"));
    for (const char* field : {"\"unit\":\"SN-1\"", "\"address\":\"1\"", "\"line\":3",
                              "\"log\":\"log.csv\"", "\"mark\":\""})
        EXPECT_NE(event.find(field), std::string::npos) << field << "\n" << event;
    EXPECT_EQ(ReadFile(bench.dir.File("words")), "a b\n");
    // held: the sensor leaving is not even looked at until Enter; the next unit's scan is no
    // Enter, and is refused in words (to be scanned again), not taken and lost
    bench.Control("unplug");
    bench.Scan("SN-2");
    ASSERT_TRUE(bench.OutHas("\"event\":\"scan-refused\"")) << bench.Out();
    EXPECT_NE(bench.Out().find("SN-2 not taken: the label of SN-1 was not made; press Enter, "
                               "then scan SN-2 again"),
              std::string::npos)
        << bench.Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Count(bench.Out(), "\"event\":\"gone\""), 0);
    bench.Scan("");
    ASSERT_TRUE(bench.OutHas("\"event\":\"gone\""));
    bench.Scan("SN-2");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"2\",\"verified\":true"));
    ASSERT_TRUE(bench.OutHas("\"event\":\"on-verified-failed\"", 2));
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    EXPECT_EQ(Count(ReadFile(bench.dir.File("events")), "\"event\":\"verified\""), 2);
    // what it returned changed nothing in the record
    EXPECT_EQ(Count(bench.Log(), ",verified,"), 2);
}

// With go-on, a program that outlasts its time is ended, or one that fails is told, and the
// station goes on at once; tarvik-cli's own options after the program's words are its own.
TEST(ProvisionUnits, WithGoOnAFailedProgramIsToldAndTheStationGoesOn) {
    for (const auto& [program, error] : {std::pair<std::vector<std::string>, std::string>{
                                             {"sleep", "30"}, "sleep did not end within 1 s"},
                                         {{"false"}, "false failed (exit code 1)"}}) {
        SCOPED_TRACE(program.front());
        std::vector<std::string> extra = {"--json", "--on-verified"};
        extra.insert(extra.end(), program.begin(), program.end());
        extra.insert(extra.end(), {"--on-verified-timeout", "1", "--on-verified-failure", "go-on"});
        Bench bench({.addresses = "1-3", .extra = extra, .units = true});
        bench.Scan("SN-1");
        bench.Control("plug");
        ASSERT_TRUE(bench.OutHas("\"event\":\"on-verified-failed\"")) << bench.Err();
        EXPECT_NE(bench.Out().find("\"error\":\"" + error), std::string::npos) << bench.Out();
        EXPECT_NE(bench.Out().find("\"waiting\":false"), std::string::npos) << bench.Out();
        bench.Control("unplug");
        ASSERT_TRUE(bench.OutHas("\"event\":\"gone\""));
        bench.Signal(SIGINT);
        EXPECT_EQ(bench.Finish().exitCode, 0);
    }
}

// A program that cannot be run is found out before the line or the log is touched (64, with the
// system's reason); after a "--" every word is the program's, ours among them.
TEST(ProvisionUnits, TheProgramIsCheckedBeforeTheLineIsTouched) {
    SensorProcess sensor;
    TempDir dir;
    WriteFile(dir.File("not-a-program"), "#!/bin/sh\n");
    fs::create_directory(dir.File("folder"));
    for (const std::string& program :
         {"./no-such-program"s, "no-such-program-on-path"s, "./not-a-program"s, "./folder"s}) {
        const RunResult r = RunProgram({TARVIK_CLI, "provision", "1-3", "--port", sensor.path,
                                        "--log", "log.csv", "--units", "--on-verified", program},
                                       dir.path);
        EXPECT_EQ(r.exitCode, 64) << program << ": " << r.err;
        EXPECT_NE(r.err.find("--on-verified " + program + ": "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.File("log.csv"))) << program;
    }
    Bench bench({.addresses = "1-3",
                 .extra = {"--on-verified", "/bin/sh", "-c", "'echo \"$@\" >>words'", "words", "--",
                           "--json", "--port", "x", "--json"},
                 .units = true});
    bench.Scan("SN-1");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote 1  verified")) << bench.Err();
    for (int i = 0; i < 500 && ReadFile(bench.dir.File("words")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadFile(bench.dir.File("words")), "--json --port x --json\n");
    bench.Signal(SIGINT);
    bench.Finish();
}

// The label program the docs give, as a line runs it: a label for each unit, its number and
// address; the printer's own commands in a serial number are printed, not obeyed.
TEST(ProvisionUnits, TheDocumentedLabelProgramLabelsEachUnit) {
    if (RunProgram({"/usr/bin/env", "python3", "--version"}).exitCode != 0)
        GTEST_SKIP() << "no python3";
    Bench bench({.addresses = "1-3",
                 .extra = {"--json", "--on-verified", "python3",
                           std::string(TARVIK_EXAMPLES) + "/label.py", "--to", "labels.zpl"},
                 .units = true});
    bench.Scan("SN^XZ~1");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("\"written\":\"1\",\"verified\":true"));
    for (int i = 0; i < 500 && ReadFile(bench.dir.File("labels.zpl")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Finish().exitCode, 0);
    const std::string label = ReadFile(bench.dir.File("labels.zpl"));
    EXPECT_NE(label.find("^FH_^FDSN_5EXZ_7E1^FS"), std::string::npos) << label;
    EXPECT_NE(label.find("^FH_^FDaddress 1^FS"), std::string::npos) << label;
    EXPECT_EQ(Count(label, "^XZ"), 1) << label;
    EXPECT_EQ(bench.Out().find("on-verified-failed"), std::string::npos) << bench.Out();
}
