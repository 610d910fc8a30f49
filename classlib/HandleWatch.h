#pragma once
// The parts of the program that own no event loop (the serial component's line, the port list's
// notice) are watched by whoever runs one: given a handle to wait on and the step to run when it
// is ready, the installed factory makes a watch that calls the step on the loop's thread until
// it is stopped or destroyed. The Qt and Win32 class libraries install theirs.

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvik {

class THandleWatch {
  public:
    virtual ~THandleWatch() = default;
    // Stops for good: the step is not called again.
    virtual void Stop() = 0;
};
using HandleWatchFactory = std::unique_ptr<THandleWatch> (*)(std::intptr_t handle,
                                                             std::function<void()> onReady);
// Gives the one installed before.
HandleWatchFactory SetHandleWatchFactory(HandleWatchFactory factory);
// A watch from the installed factory; null when none is installed (a program without an event
// loop, whose caller waits on the handle itself).
std::unique_ptr<THandleWatch> MakeHandleWatch(std::intptr_t handle, std::function<void()> onReady);

} // namespace tarvik
