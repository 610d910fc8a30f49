// The event loop of the suites that run without Qt: the line watches that the serial component
// asks for, polled. A watch is not entered again while its step runs, and is left out of the
// wait meanwhile, so that a nested loop inside a handler neither re-enters it nor spins.

#include "ComPort.h"
#include "TestKit.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <poll.h>
#include <vector>

namespace tarvik::testkit {

namespace {

struct State {
    int fd;
    std::function<void()> onReady;
    bool running = false;
    bool stopped = false;
};

std::vector<std::shared_ptr<State>> g_watches;

class PolledWatch : public THandleWatch {
  public:
    explicit PolledWatch(std::shared_ptr<State> state) : state_(std::move(state)) {
        g_watches.push_back(state_);
    }
    ~PolledWatch() override {
        state_->stopped = true;
        std::erase(g_watches, state_);
    }
    void Stop() override { state_->stopped = true; }

  private:
    std::shared_ptr<State> state_;
};

// Waits up to `ms` for a watched line and runs the steps of those that are ready.
void RunOnce(int ms) {
    std::vector<std::shared_ptr<State>> waiting;
    std::vector<pollfd> fds;
    for (const auto& w : g_watches)
        if (!w->running && !w->stopped) {
            waiting.push_back(w);
            fds.push_back({w->fd, POLLIN, 0});
        }
    if (poll(fds.data(), fds.size(), ms) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const auto& w = waiting[i];
        if (!(fds[i].revents & POLLIN) || w->stopped || w->running) continue;
        w->running = true;
        Guarded([&] { w->onReady(); });
        w->running = false;
    }
}

} // namespace

void InstallPolledLoop() {
    SetHandleWatchFactory(
        [](std::intptr_t fd, std::function<void()> onReady) -> std::unique_ptr<THandleWatch> {
            return std::make_unique<PolledWatch>(
                std::make_shared<State>(State{static_cast<int>(fd), std::move(onReady)}));
        });
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        // What `done` waits for may come from another thread: look again now and then.
        RunOnce(static_cast<int>(std::min<long long>(left, 5)));
    }
    return true;
}

void Pump(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        RunOnce(static_cast<int>(left));
    }
}

} // namespace tarvik::testkit
