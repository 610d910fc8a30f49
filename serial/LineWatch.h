#pragma once
// The thin layer between the line and the user-interface thread's event loop: it calls back on
// that thread when the watched descriptor becomes readable. There is no second thread, so there
// is no hand-over to deadlock on and nothing runs once the watch is stopped or gone.

#include <functional>
#include <memory>

namespace tarvik::serial {

class LineWatch {
  public:
    // The callback is not entered again while it runs, even if it spins a nested event loop.
    LineWatch(int fd, std::function<void()> onReady);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Stops for good: no further callback, and the descriptor may be closed.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvik::serial
