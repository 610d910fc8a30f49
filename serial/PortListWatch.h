#pragma once
// Tells when the port list may have changed (an adapter plugged in or pulled out, a link to one
// made or removed), through a handle that an event loop, or a caller without one, waits on:
// nothing runs while nothing changes.

#include "EnumComPorts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvik {

// The system's word that ports may have come or gone.
class TPortListNotice {
  public:
    virtual ~TPortListNotice() = default;
    // What an event loop waits on: it signals while a word is pending.
    virtual std::intptr_t Handle() const = 0;
    // Takes what is pending without waiting, and listens on; true when it may concern a port.
    virtual bool Take() = 0;
    // For a caller without an event loop: waits up to `ms` for the handle to signal; true when
    // it did. A signal (Ctrl+C) ends the wait early on POSIX.
    virtual bool Wait(int ms) = 0;
};

// Starts listening to the list that EnumComPorts(root) reads; given a port, to what may bring
// that one back instead (the folder of its name, such as /dev/serial/by-id/...). Null when the
// system refuses.
std::unique_ptr<TPortListNotice> NoticePortList(const std::string& root = kPortListRoot,
                                                const std::string& port = {});

// For a port that no list tells of (one on a device server): a notice that comes after
// `firstMs`, and then each time after twice as long as the last, up to `maxMs`: the times to
// try it again. Nothing runs between them. Null when the system refuses.
std::unique_ptr<TPortListNotice> NoticeRetries(int firstMs, int maxMs);

class TPortListWatch {
  public:
    virtual ~TPortListWatch() = default;
};

// Watches the list through the installed event loop; `changed` runs on the user-interface
// thread, once or more after each change. Null when this program cannot watch (no event loop
// installed, or the system refuses).
std::unique_ptr<TPortListWatch> WatchPortList(std::function<void()> changed,
                                              const std::string& root = kPortListRoot,
                                              const std::string& port = {});

} // namespace tarvik
