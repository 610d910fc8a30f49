#include "StallWatch.h"

namespace tarvik::provision {

StallWatch::~StallWatch() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void StallWatch::Begin() {
    std::lock_guard<std::mutex> hold(mutex_);
    since_ = std::chrono::steady_clock::now();
    busy_ = true;
    told_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
}

void StallWatch::End() {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
}

void StallWatch::Say(const std::function<void()>& say) {
    std::lock_guard<std::mutex> hold(mutex_);
    told_ = true;
    say();
}

void StallWatch::Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_) {
        if (!busy_ || told_) {
            wake_.wait(hold);
            continue;
        }
        const auto due = since_ + after_;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(hold, due);
            // Woken far later than asked: this process itself was stopped (Ctrl+Z, SIGSTOP, a
            // PC asleep), not the call; the call gets its time again from now.
            const auto now = std::chrono::steady_clock::now();
            if (busy_ && now - due > std::chrono::seconds(1)) since_ = now;
            continue;
        }
        told_ = true;
        if (OnStall) OnStall();
    }
}

} // namespace tarvik::provision
