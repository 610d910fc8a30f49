#pragma once
// Tells the user interface when the port list may have changed (an adapter plugged in or pulled
// out), through the event loop's own wait: nothing runs while nothing changes.

#include "EnumComPorts.h"

#include <functional>
#include <memory>
#include <string>

namespace tarvik {

class TPortListWatch {
  public:
    virtual ~TPortListWatch() = default;
};

// Starts watching the list that EnumComPorts(root) reads; `changed` runs on the user-interface
// thread, once or more after each change. Null when this program cannot watch (no event loop
// installed, or the system refuses).
std::unique_ptr<TPortListWatch> WatchPortList(std::function<void()> changed,
                                              const std::string& root = kPortListRoot);

} // namespace tarvik
