/*
 * Keeps one thread that sleeps until a Scope has been open for too long, then calls OnStall.
 * Scope, Say and Run share since_, busy_ and told_ under mutex_, and told_ keeps OnStall to one
 * call for each Scope.
 */
#include "StallWatch.h"

namespace tarvik::cli {

StallWatch::~StallWatch() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

StallWatch::Scope::Scope(StallWatch& watch) : watch_(watch) {
    std::lock_guard<std::mutex> hold(watch_.mutex_);
    watch_.since_ = std::chrono::steady_clock::now();
    watch_.busy_ = true;
    watch_.told_ = false;
    // Started by the first Scope, so a watch never used has no thread; Run then waits for the
    // mutex held here.
    if (!watch_.thread_.joinable()) {
        StallWatch* watch = &watch_;
        watch_.thread_ = std::thread([watch] { watch->Run(); });
    }
    watch_.wake_.notify_one();
}

StallWatch::Scope::~Scope() {
    std::lock_guard<std::mutex> hold(watch_.mutex_);
    watch_.busy_ = false;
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
        // Called with mutex_ held: it must not open a Scope or call Say on this watch, and a Scope
        // that ends meanwhile waits for it to return.
        if (OnStall) OnStall();
    }
}

} // namespace tarvik::cli
