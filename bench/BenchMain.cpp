// The benchmark table. Every row is measured against a floor taken in the same run, since the
// machines are shared and absolute times drift:
//   1 a byte written on the far end of a pseudo-terminal until OnRxChar runs, against a bare
//     poll + read loop on the same kind of terminal;
//   2 a whole reply written until the window's label and title show it, against the same floor;
//   3 a read click until the label shows the answer of tarvik-sensor at 9600 baud, against the
//     wire time of the frame and the reply;
//   4 8 MiB of noise through the open port and the window's handler, against the floor's read
//     rate, with the growth of resident memory;
//   5 context switches of the whole process over 5 s with the port open and the line quiet;
//     5b the same with the setup dialog open on this machine's ports, which it watches;
//     5c the same with the port's adapter pulled out, the component waiting for it;
//   6 process start until the window's first frame is painted, and resident memory then,
//     against a bare Qt window of the same size started the same way;
//   7 loading the settings from a 20 MB file whose section stands last, against reading the
//     file once, with the peak memory the load needs beyond what the process had.

#include "ComPort.h"
#include "ComSetup.h"
#include "Forms.h"
#include "Kit.h"
#include "LoopWatch.h"
#include "QtNative.h"
#include "Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using tarvik::Form1;
using tarvik::TForm1;

namespace {

// The far end blocks as a device's would: the writers here measure, they do not retry.
struct PtyPair : tarvik::kit::Pty {
    PtyPair() { BlockingFarEnd(); }
};

struct Stats {
    double p50, p99;
};

Stats Percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

using tarvik::kit::ContextSwitches;
using tarvik::kit::RssKb;

// The far end: writes one message, waits until the reader has seen it, then the next.
class Writer {
  public:
    Writer(int fd, std::vector<std::string> messages)
        : fd_(fd), messages_(std::move(messages)), sent_(messages_.size()) {}
    void Run() {
        thread_ = std::thread([this] {
            for (std::size_t i = 0; i < messages_.size(); ++i) {
                while (seen_.load(std::memory_order_acquire) != i)
                    std::this_thread::yield();
                sent_[i] = Clock::now();
                if (write(fd_, messages_[i].data(), messages_[i].size()) < 0) return;
            }
        });
    }
    void Seen(std::size_t i) { seen_.store(i, std::memory_order_release); }
    Clock::time_point Sent(std::size_t i) const { return sent_[i]; }
    void Join() { thread_.join(); }

  private:
    int fd_;
    std::vector<std::string> messages_;
    std::vector<Clock::time_point> sent_;
    std::atomic<std::size_t> seen_{0};
    std::thread thread_;
};

constexpr int kBytes = 10000;
constexpr int kReplies = 2000;
constexpr std::size_t kNoise = 8u << 20;

std::vector<double> FloorLatency() {
    PtyPair pty;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::vector<double> us;
    Writer w(pty.master, std::vector<std::string>(kBytes, "x"));
    w.Run();
    for (std::size_t i = 0; i < kBytes; ++i) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        char b;
        while (read(fd, &b, 1) != 1) {
        }
        us.push_back(Us(Clock::now() - w.Sent(i)));
        w.Seen(i + 1);
    }
    w.Join();
    close(fd);
    return us;
}

std::vector<double> ComponentLatency() {
    PtyPair pty;
    tarvik::TComPort port;
    port.Port = pty.path;
    std::vector<double> us;
    Writer w(pty.master, std::vector<std::string>(kBytes, "x"));
    std::size_t i = 0;
    std::string byte;
    QEventLoop loop;
    port.OnRxChar = [&](tarvik::TObject*, int) {
        const auto now = Clock::now();
        port.ReadStr(byte, 1);
        us.push_back(Us(now - w.Sent(i)));
        w.Seen(++i);
        if (i == kBytes) loop.quit();
    };
    port.Open();
    w.Run();
    loop.exec();
    w.Join();
    return us;
}

// The window, built as the program builds it, with its port opened on `path`.
void MakeWindow(const std::string& path) {
    Form1 = new TForm1;
    Form1->DoCreate();
    Form1->ComPort->Port = path;
    Form1->ComPort->Open();
    Form1->btnGetAdr->SetEnabled(true);
    Form1->Show();
}

void DropWindow() {
    delete Form1;
    Form1 = nullptr;
}

std::vector<double> ReplyToScreen() {
    PtyPair pty;
    MakeWindow(pty.path);
    std::vector<std::string> replies;
    for (int i = 0; i < kReplies; ++i)
        replies.push_back(std::string("!adr") + char('0' + i % 10) + "\r");
    Writer w(pty.master, replies);
    std::vector<double> us;
    std::size_t i = 0;
    QEventLoop loop;
    // Watches from outside: the window's own handler runs first, unchanged.
    auto handler = Form1->ComPort->OnRxChar;
    Form1->ComPort->OnRxChar = [&](tarvik::TObject* s, int count) {
        handler(s, count);
        const QString want = QString("adr") + QChar('0' + int(i % 10));
        if (tarvik::WidgetOf(Form1)->windowTitle() == want &&
            Form1->lblAdr->Caption().ends_with(char('0' + int(i % 10)))) {
            us.push_back(Us(Clock::now() - w.Sent(i)));
            w.Seen(++i);
            if (i == replies.size()) loop.quit();
        }
    };
    w.Run();
    loop.exec();
    w.Join();
    DropWindow();
    return us;
}

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Starts a program and gives the first line it prints; *startedNs is when it was started.
std::string SpawnForLine(const std::vector<std::string>& args, pid_t* pid, long long* startedNs) {
    *startedNs = MonotonicNs();
    return tarvik::kit::SpawnForLine(args, pid);
}

std::string StartSensor(pid_t* pid, const char* exe) {
    std::string sensor = std::string(exe);
    sensor = sensor.substr(0, sensor.rfind('/') + 1) + "tarvik-sensor";
    long long started = 0;
    return SpawnForLine({sensor, "--baud", "9600"}, pid, &started);
}

std::vector<double> ReadAt9600(const char* exe) {
    pid_t sensor = -1;
    const std::string path = StartSensor(&sensor, exe);
    MakeWindow(path);
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        Form1->lblAdr->SetCaption("");
        QEventLoop loop;
        auto handler = Form1->ComPort->OnRxChar;
        Form1->ComPort->OnRxChar = [&](tarvik::TObject* s, int count) {
            handler(s, count);
            if (!Form1->lblAdr->Caption().empty()) loop.quit();
        };
        const auto t0 = Clock::now();
        Form1->btnGetAdr->Click();
        loop.exec();
        ms.push_back(Us(Clock::now() - t0) / 1000.0);
        Form1->ComPort->OnRxChar = handler;
        QThread::msleep(3); // let the trailing CR go by
    }
    DropWindow();
    kill(sensor, SIGTERM);
    waitpid(sensor, nullptr, 0);
    return ms;
}

// The far end: 8 MiB without a "!", as fast as the terminal takes it.
void WriteNoise(int fd) {
    const std::string chunk(65536, 'x');
    for (std::size_t done = 0; done < kNoise; done += chunk.size())
        for (std::size_t off = 0; off < chunk.size();) {
            const ssize_t n = write(fd, chunk.data() + off, chunk.size() - off);
            if (n > 0) off += std::size_t(n);
        }
}

double FloorReadRate() {
    PtyPair pty;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::thread writer(WriteNoise, pty.master);
    const auto t0 = Clock::now();
    std::size_t got = 0;
    char buf[65536];
    while (got < kNoise) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got += std::size_t(n);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    close(fd);
    return double(kNoise) / s;
}

struct Noise {
    double rate;
    long rssGrowthKb;
    bool replyShown;
};

Noise NoiseThroughWindow() {
    PtyPair pty;
    MakeWindow(pty.path);
    const long rss0 = RssKb();
    std::size_t got = 0;
    QEventLoop loop;
    auto handler = Form1->ComPort->OnRxChar;
    Form1->ComPort->OnRxChar = [&](tarvik::TObject* s, int count) {
        handler(s, count); // takes every byte waiting
        got += std::size_t(count);
        if (got >= kNoise) loop.quit();
    };
    std::thread writer(WriteNoise, pty.master);
    const auto t0 = Clock::now();
    loop.exec();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    const long growth = RssKb() - rss0;
    Form1->ComPort->OnRxChar = handler;
    write(pty.master, "!adr7\r", 6);
    QElapsedTimer t;
    t.start();
    while (tarvik::WidgetOf(Form1)->windowTitle() != "adr7" && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool shown = tarvik::WidgetOf(Form1)->windowTitle() == "adr7";
    DropWindow();
    return {double(kNoise) / s, growth, shown};
}

// Context switches over 5 s of the event loop once what was just made has settled.
long SwitchesWhileQuiet() {
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    const long before = ContextSwitches();
    loop.exec();
    return ContextSwitches() - before;
}

long QuietSwitches() {
    PtyPair pty;
    MakeWindow(pty.path);
    const long switches = SwitchesWhileQuiet();
    DropWindow();
    return switches;
}

// Child side of row 6: report the moment of the first painted frame and the memory then.
class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, [] {
                std::printf("%lld %ld\n", MonotonicNs(), RssKb());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    bool done_ = false;
};

int StartupChild(int argc, char** argv, bool bare) {
    FirstPaint watch;
    if (bare) {
        QApplication app(argc, argv);
        QWidget w;
        w.setFixedSize(396, 169);
        w.installEventFilter(&watch);
        w.show();
        return QApplication::exec();
    }
    tarvik::TApplication app(argc, argv);
    app.CreateForm(Form1);
    tarvik::WidgetOf(Form1)->installEventFilter(&watch);
    app.Run();
    return 0;
}

struct Startup {
    double ms;
    long rssKb;
};

Startup StartupOf(const char* exe, const char* kind) {
    std::vector<double> ms;
    std::vector<long> rss;
    for (int i = 0; i < 15; ++i) {
        pid_t pid = -1;
        long long started = 0;
        const std::string line = SpawnForLine({exe, "--startup-child", kind}, &pid, &started);
        waitpid(pid, nullptr, 0);
        long long painted = 0;
        long kb = 0;
        if (std::sscanf(line.c_str(), "%lld %ld", &painted, &kb) == 2) {
            ms.push_back(double(painted - started) / 1e6);
            rss.push_back(kb);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(rss.begin(), rss.end());
    return {ms.empty() ? 0 : ms[ms.size() / 2], rss.empty() ? 0 : rss[rss.size() / 2]};
}

// Child side of row 7: one load (or, for the floor, one read of the whole file), then the time
// it took and the peak memory above what the process had before.
int SettingsChild(const char* file, bool floor) {
    const long before = RssKb();
    const long long t0 = MonotonicNs();
    if (floor) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::string all(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        if (!in.read(all.data(), static_cast<std::streamsize>(all.size()))) return 1;
    } else {
        tarvik::TComPort port;
        port.LoadSettings(tarvik::stIniFile, file);
        if (port.Port != "COM7") return 1;
    }
    const long long t1 = MonotonicNs();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%lld %ld\n", t1 - t0, ru.ru_maxrss - before);
    return 0;
}

struct Load {
    double ms;
    long peakKb;
};

Load SettingsLoad(const char* exe, const std::string& file, const char* kind) {
    std::vector<double> ms;
    long peak = 0;
    for (int i = 0; i < 5; ++i) {
        pid_t pid = -1;
        long long started = 0;
        const std::string line =
            SpawnForLine({exe, "--settings-child", kind, file}, &pid, &started);
        waitpid(pid, nullptr, 0);
        long long ns = 0;
        long kb = 0;
        if (std::sscanf(line.c_str(), "%lld %ld", &ns, &kb) == 2) {
            ms.push_back(double(ns) / 1e6);
            peak = std::max(peak, kb);
        }
    }
    std::sort(ms.begin(), ms.end());
    return {ms.empty() ? 0 : ms[ms.size() / 2], peak};
}

// 20 MB of other sections and comments, then the one that is read.
std::string MakeBigSettingsFile() {
    const std::string path = "big-tarvik.ini";
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (int i = 0; chunk.size() < (1 << 20); ++i)
        chunk += i % 50 == 0 ? "[Section" + std::to_string(i) + "]\r\n"
                             : "Key" + std::to_string(i) + " = some value of a key\r\n";
    for (int i = 0; i < 20; ++i)
        out << chunk;
    out << "[ComPort]\r\nPort=COM7\r\nBaudRate=19200\r\nStopBits=1\r\nDataBits=8\r\n"
           "Parity=None\r\nFlowControl=None\r\n";
    return path;
}

void Row(const char* name, const std::string& figure, const std::string& floor, double ratio,
         const char* aim) {
    std::printf("| %-40s | %-24s | %-24s | %6.2f | %-16s |\n", name, figure.c_str(), floor.c_str(),
                ratio, aim);
}

std::string Fmt(const char* fmt, double a, double b = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

} // namespace

// The window's adapter behind its link pulled out: the component waits for it to return.
long LostPortSwitches() {
    tarvik::kit::TempDir dir;
    auto pty = std::make_unique<PtyPair>();
    const std::string link = dir.File("adapter");
    if (symlink(pty->path.c_str(), link.c_str()) != 0) return -1;
    MakeWindow(link);
    pty->DropSlave();
    const auto previous = tarvik::SetExceptionHandler([](std::exception_ptr) {});
    pty.reset();
    QEventLoop told;
    QTimer::singleShot(300, &told, &QEventLoop::quit);
    told.exec();
    const long switches = Form1->ComPort->Lost() ? SwitchesWhileQuiet() : -1;
    tarvik::SetExceptionHandler(previous);
    DropWindow();
    return switches;
}

long QuietDialogSwitches() {
    tarvik::TComPort port;
    auto dialog = std::make_unique<tarvik::TComSetupFrm>(port);
    dialog->Show();
    return SwitchesWhileQuiet();
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0)
        return StartupChild(argc, argv, std::strcmp(argv[2], "bare") == 0);
    if (argc == 4 && std::strcmp(argv[1], "--settings-child") == 0)
        return SettingsChild(argv[3], std::strcmp(argv[2], "floor") == 0);

    // Everything runs in a scratch folder: no settings file is read or written.
    char dir[] = "/tmp/tarvik-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;

    QApplication app(argc, argv);
    tarvik::InstallQtLayer();
    FloorLatency();
    ComponentLatency(); // warm both paths
    const Stats floor = Percentiles(FloorLatency());
    const Stats comp = Percentiles(ComponentLatency());
    const Stats screen = Percentiles(ReplyToScreen());
    const Stats read9600 = Percentiles(ReadAt9600(exe));
    const double wireMs = 18.0 * 10.0 / 9600.0 * 1000.0;
    const double floorRate = FloorReadRate();
    const Noise noise = NoiseThroughWindow();
    const long quiet = QuietSwitches();
    const long quietDialog = QuietDialogSwitches();
    const long lost = LostPortSwitches();
    const Startup bare = StartupOf(exe, "bare");
    const Startup ours = StartupOf(exe, "tarvik");
    const std::string big = MakeBigSettingsFile();
    const double bigMb = double(std::ifstream(big, std::ios::ate | std::ios::binary).tellg()) / 1e6;
    const Load readOnce = SettingsLoad(exe, big, "floor");
    const Load load = SettingsLoad(exe, big, "tarvik");
    std::remove(big.c_str());

    std::printf("| %-40s | %-24s | %-24s | %6s | %-16s |\n", "row", "tarvik", "floor", "ratio",
                "aim");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(26, '-').c_str(),
                std::string(26, '-').c_str(), std::string(8, '-').c_str(),
                std::string(18, '-').c_str());
    Row("1 write -> OnRxChar (p50, p99 us)", Fmt("%.1f, %.1f", comp.p50, comp.p99),
        Fmt("%.1f, %.1f", floor.p50, floor.p99), comp.p50 / floor.p50, "p50 <= 2");
    Row("2 reply -> label and title (p50, p99 us)", Fmt("%.1f, %.1f", screen.p50, screen.p99),
        Fmt("%.1f, %.1f", floor.p50, floor.p99), screen.p50 / floor.p50, "-");
    Row("3 read at 9600 baud (p50, p99 ms)", Fmt("%.2f, %.2f", read9600.p50, read9600.p99),
        Fmt("wire %.2f", wireMs), read9600.p50 / wireMs, "<= 1.05");
    Row("4 8 MiB noise (MB/s; RSS growth KiB)",
        Fmt("%.1f; %.0f", noise.rate / 1e6, double(noise.rssGrowthKb)),
        Fmt("%.1f", floorRate / 1e6), floorRate / noise.rate,
        noise.replyShown ? "< 1 MiB; reply ok" : "REPLY NOT SHOWN");
    Row("5 quiet 5 s (context switches)", Fmt("%.0f", double(quiet)), "0", double(quiet), "0");
    Row("5b quiet 5 s, setup dialog (switches)", Fmt("%.0f", double(quietDialog)), "0",
        double(quietDialog), "0");
    Row("5c lost port waiting 5 s (switches)", Fmt("%.0f", double(lost)), "0", double(lost), "0");
    Row("6 start -> first frame (ms; RSS MiB)", Fmt("%.1f; %.1f", ours.ms, ours.rssKb / 1024.0),
        Fmt("%.1f; %.1f", bare.ms, bare.rssKb / 1024.0), ours.ms / bare.ms, "<= 1.3 both");
    Row("7 load 20 MB settings (ms; peak MB)", Fmt("%.1f; %.1f", load.ms, load.peakKb / 1024.0),
        Fmt("%.1f; file %.1f", readOnce.ms, bigMb), load.ms / readOnce.ms, "< 1 s; < 2x file");
    std::printf("row 6 memory ratio: %.2f\n", double(ours.rssKb) / double(bare.rssKb));
    std::printf("row 7 memory ratio to the file: %.2f\n", load.peakKb / 1024.0 / bigMb);
    return 0;
}
