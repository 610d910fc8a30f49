#pragma once
// The thin layer between the line and the user-interface thread's event loop: it calls back on
// that thread when the watched descriptor becomes readable. There is no second thread, so there
// is no hand-over to deadlock on and nothing runs once the watch is stopped or gone.

#include "ComPort.h"

#include <functional>
#include <memory>

namespace tarvik::serial {

class LineWatch : public TLineWatch {
  public:
    // The callback is not entered again while it runs, even if it spins a nested event loop.
    LineWatch(int fd, std::function<void()> onReady);
    ~LineWatch() override;
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Stops for good: no further callback, and the descriptor may be closed.
    void Stop() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvik::serial

namespace tarvik {
// Puts Qt's event loop under the serial-port component: its line is watched there. The
// application object calls it; so does whoever else creates a QApplication.
void InstallQtLayer();
} // namespace tarvik
