// On Linux a serial device comes and goes with its node under /dev (made by the kernel's
// devtmpfs): inotify on /dev tells of it at once. sysfs itself sends no such events, but a
// made-up list folder (in tests) does, so it is watched too.

#include "PortListWatch.h"

#include "ComPort.h"

#include <cstring>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvik {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

class InotifyWatch : public TPortListWatch {
  public:
    InotifyWatch(int fd, int devices, std::function<void()> changed)
        : fd_(fd), devices_(devices), changed_(std::move(changed)) {}
    ~InotifyWatch() override {
        watch_.reset();
        close(fd_);
    }
    void Start() {
        watch_ = WatchHandle(fd_, [this] { Ready(); });
    }
    bool Watching() const { return watch_ != nullptr; }

  private:
    // Takes every pending event; only a tty node coming or going under /dev, or anything in
    // the list's own folder, counts.
    void Ready() {
        alignas(inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string_view name = e->len ? std::string_view(e->name) : "";
                if (e->wd != devices_ || name.starts_with("tty") || (e->mask & IN_Q_OVERFLOW))
                    relevant = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (relevant && changed_) changed_();
    }

    int fd_;
    int devices_;
    std::function<void()> changed_;
    std::unique_ptr<TLineWatch> watch_;
};

} // namespace

std::unique_ptr<TPortListWatch> WatchPortList(std::function<void()> changed,
                                              const std::string& root) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    const int devices = inotify_add_watch(fd, "/dev", kEvents);
    const int list = inotify_add_watch(fd, root.c_str(), kEvents);
    if (devices < 0 && list < 0) {
        close(fd);
        return nullptr;
    }
    auto watch = std::make_unique<InotifyWatch>(fd, devices, std::move(changed));
    watch->Start();
    if (!watch->Watching()) return nullptr;
    return watch;
}

} // namespace tarvik
