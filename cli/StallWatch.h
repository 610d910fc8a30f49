#pragma once
// Calls that should take milliseconds, watched: a file server that cannot be reached keeps a
// station inside a read, a write or a lock (an NFS mount waits for ever) where no signal ends
// it, and the technician must see why nothing happens.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvik::cli {

class StallWatch {
  public:
    explicit StallWatch(std::chrono::milliseconds after) : after_(after) {}
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Told once a call made under a Scope has not come back for `after`, on the watch's own
    // thread while the caller's is still inside the call.
    std::function<void()> OnStall;

    // A call under way. The watch sleeps while none is.
    class Scope {
      public:
        explicit Scope(StallWatch& watch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        StallWatch& watch_;
    };

    // Says something from inside a Scope, in turn with OnStall, which then stays quiet for
    // that call: the caller has told why it waits.
    void Say(const std::function<void()>& say);

  private:
    void Run();

    const std::chrono::milliseconds after_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point since_;
    bool busy_ = false, told_ = false, stop_ = false;
    std::thread thread_;
};

} // namespace tarvik::cli
