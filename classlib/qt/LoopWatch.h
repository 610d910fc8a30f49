#pragma once
// The thin layer between a watched descriptor (the serial line's, the port list's) and the
// user-interface thread's event loop: it calls back on that thread when the descriptor becomes
// readable. There is no second thread, so there
// is no hand-over to deadlock on and nothing runs once the watch is stopped or gone.

#include "HandleWatch.h"

#include <functional>
#include <memory>

namespace tarvik::classlib {

class LoopWatch : public THandleWatch {
  public:
    // The callback is not entered again while it runs, even if it spins a nested event loop.
    LoopWatch(int fd, std::function<void()> onReady);
    ~LoopWatch() override;
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    // Stops for good: no further callback, and the descriptor may be closed.
    void Stop() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvik::classlib

namespace tarvik {
// Puts Qt's event loop under the parts that own none: their handles are watched there. The
// application object calls it; so does whoever else creates a QApplication.
void InstallQtLayer();
} // namespace tarvik
