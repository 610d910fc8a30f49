#pragma once
// Calls that should take milliseconds, watched: a file server that cannot be reached keeps a
// station inside a read, a write or a lock (an NFS mount waits for ever) where no signal ends
// it, and the technician must see why nothing happens.

#include "World.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvik::provision {

// On a thread of its own, which sleeps while no call is under way.
class StallWatch : public CallWatch {
  public:
    explicit StallWatch(std::chrono::milliseconds after) : after_(after) {}
    ~StallWatch() override;
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void Begin() override;
    void End() override;
    void Say(const std::function<void()>& say) override;

  private:
    void Run();

    const std::chrono::milliseconds after_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point since_;
    bool busy_ = false, told_ = false, stop_ = false;
    std::thread thread_;
};

} // namespace tarvik::provision
