#pragma once
// The station's clock on the machine it runs on: the system's steady clock and sleeps, the
// wall clock for the log's times, calls watched on a thread of their own.

#include "World.h"

#include <functional>

namespace tarvik::provision {

class SystemClock : public Clock {
  public:
    // `interrupted`: whether Ctrl+C asked the run to end.
    explicit SystemClock(std::function<bool()> interrupted)
        : interrupted_(std::move(interrupted)) {}

    Time Now() override;
    void Sleep(std::chrono::milliseconds span) override;
    std::string UtcNow() override;
    bool Interrupted() override { return interrupted_(); }
    std::uint64_t Unique() override;
    std::unique_ptr<CallWatch> WatchCalls(std::chrono::milliseconds after) override;

  private:
    std::function<bool()> interrupted_;
};

} // namespace tarvik::provision
