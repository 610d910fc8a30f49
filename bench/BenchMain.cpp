// Latency of the received-data path: a byte written on the far end of a pseudo-terminal until
// OnRxChar runs on the user-interface thread, against a bare poll + read loop on the same kind of
// terminal (the floor).

#include "ComPort.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    PtyPair() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        path = ttyname(slave);
    }
    ~PtyPair() {
        close(master);
        close(slave);
    }
};

struct Stats {
    double p50, p99;
};

Stats Percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The far end: writes one byte, waits until the reader has seen it, then the next.
class Writer {
  public:
    Writer(int fd, int count) : fd_(fd), count_(count), sent_(static_cast<std::size_t>(count)) {}
    void Run() {
        thread_ = std::thread([this] {
            for (int i = 0; i < count_; ++i) {
                while (seen_.load(std::memory_order_acquire) != i)
                    std::this_thread::yield();
                sent_[static_cast<std::size_t>(i)] = Clock::now();
                const char b = 'x';
                if (write(fd_, &b, 1) != 1)
                    return;
            }
        });
    }
    void Seen(int i) { seen_.store(i, std::memory_order_release); }
    Clock::time_point Sent(int i) const { return sent_[static_cast<std::size_t>(i)]; }
    void Join() { thread_.join(); }

  private:
    int fd_;
    int count_;
    std::vector<Clock::time_point> sent_;
    std::atomic<int> seen_{0};
    std::thread thread_;
};

constexpr int kBytes = 10000;

std::vector<double> Floor() {
    PtyPair pty;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::vector<double> us;
    Writer w(pty.master, kBytes);
    w.Run();
    for (int i = 0; i < kBytes; ++i) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, -1);
        char b;
        while (read(fd, &b, 1) != 1) {
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - w.Sent(i)).count());
        w.Seen(i + 1);
    }
    w.Join();
    close(fd);
    return us;
}

std::vector<double> Component() {
    PtyPair pty;
    tarvik::TComPort port;
    port.Port = pty.path;
    std::vector<double> us;
    Writer w(pty.master, kBytes);
    int i = 0;
    std::string byte;
    port.OnRxChar = [&](tarvik::TObject*, int) {
        const auto now = Clock::now();
        port.ReadStr(byte, 1);
        us.push_back(std::chrono::duration<double, std::micro>(now - w.Sent(i)).count());
        w.Seen(++i);
        if (i == kBytes)
            QCoreApplication::quit();
    };
    port.Open();
    w.Run();
    QCoreApplication::exec();
    w.Join();
    return us;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Warm both paths once, then measure them interleaved so drift hits both alike.
    Floor();
    Component();
    const Stats floor = Percentiles(Floor());
    const Stats comp = Percentiles(Component());
    std::printf("%-44s %10s %10s %10s %10s %8s\n", "row", "p50 us", "p99 us", "floor p50",
                "floor p99", "ratio");
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f %8.2f\n",
                "1 notification latency (write -> OnRxChar)", comp.p50, comp.p99, floor.p50,
                floor.p99, comp.p50 / floor.p50);
    return 0;
}
