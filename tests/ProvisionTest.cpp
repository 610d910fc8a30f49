// provision end to end: tarvik-cli against the virtual sensor, with sensors plugged and
// unplugged through the sensor's control pipe.

#include "TestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvik::testkit;

namespace {

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A bench: one adapter (a sensor process that starts with nothing plugged, factory address 0)
// and tarvik-cli provision running on it in the background, its output in files.
class Bench {
  public:
    explicit Bench(const std::string& addresses, std::vector<std::string> extra = {},
                   const std::string& log = {}) {
        if (!log.empty()) WriteFile(dir.File("log.csv"), log);
        const std::string control = dir.File("control");
        if (mkfifo(control.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        sensor = std::make_unique<SensorProcess>(std::vector<std::string>{
            "--baud", "9600", "--address", "0", "--unplugged", "--control", control});
        controlFd = open(control.c_str(), O_WRONLY | O_CLOEXEC);
        std::string command = "echo $$ >pid; exec '" + std::string(TARVIK_CLI) + "' provision " +
                              addresses + " --port " + sensor->path + " --log log.csv >out 2>err";
        for (const auto& e : extra)
            command += " " + e;
        run = std::async(std::launch::async, [this, command] {
            return RunProgram({"/bin/sh", "-c", command}, dir.path);
        });
    }
    ~Bench() {
        if (run.valid() && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Signal(SIGKILL);
        close(controlFd);
    }

    void Control(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(write(controlFd, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string Out() const { return ReadFile(dir.File("out")); }
    std::string Log() const { return ReadFile(dir.File("log.csv")); }

    // Waits until standard output has `n` of `what`.
    bool OutHas(const std::string& what, int n = 1, int ms = 5000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (Count(Out(), what) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Signal(int sig) const { kill(std::stoi(ReadFile(dir.File("pid"))), sig); }
    RunResult Finish() {
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            Signal(SIGKILL);
            ADD_FAILURE() << "provision did not end";
        }
        return run.get();
    }

    TempDir dir;
    std::unique_ptr<SensorProcess> sensor;
    int controlFd = -1;
    std::future<RunResult> run;
};

} // namespace

TEST(Provision, EachSensorGetsTheNextAddressOnceAndAFailureIsNotCounted) {
    Bench bench("1-3", {"--json"});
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
                       "\"failed\":1,\"left\":0,\"exit\":1}\n"),
              std::string::npos)
        << out;
    // one JSON object a line
    EXPECT_EQ(Count(out, "\n"), Count(out, "{\"command\":\"provision\""));
    const std::string log = bench.Log();
    EXPECT_EQ(log.rfind("time,port,found,written,result,detail\r\n", 0), 0u) << log;
    EXPECT_EQ(Count(log, ",verified,"), 3) << log;
    EXPECT_NE(
        log.find("," + bench.sensor->path + ",0,2,failed,\"the sensor answers 0, not 2\"\r\n"),
        std::string::npos)
        << log;
}

TEST(Provision, ARestartGoesOnFromTheLogAndCtrlCEndsWithASummary) {
    // an earlier run gave A and C, and failed on B
    Bench bench("A-D", {},
                "time,port,found,written,result,detail\r\n"
                "2026-12-01T10:00:00Z,\"COM3, bench 2\",0,A,verified,\r\n"
                "2026-12-01T10:00:05Z,COM3,0,B,failed,\"the sensor answers 0, not B\"\r\n"
                "2026-12-01T10:00:09Z,COM3,0,C,verified,\r\n");
    bench.Control("plug");
    ASSERT_TRUE(bench.OutHas("wrote B  verified"));
    bench.Signal(SIGINT);
    const RunResult r = bench.Finish();
    EXPECT_EQ(r.exitCode, 0) << "nothing failed";
    EXPECT_NE(bench.Out().find("Given 1, failed 0, left 1.\n"), std::string::npos) << bench.Out();
    EXPECT_NE(ReadFile(bench.dir.File("err")).find("next address B ..."), std::string::npos);
    EXPECT_EQ(Count(bench.Log(), "\r\n"), 5) << bench.Log();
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
