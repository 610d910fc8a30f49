// On Linux a serial device comes and goes with its node under /dev (made by the kernel's
// devtmpfs), and inotify tells of it at once. Names come and go elsewhere too: pseudo-terminals
// in /dev/pts (a file system of its own, which a watch on /dev does not see), and the links
// that udev makes a moment after the node (/dev/serial/by-id, by-path), whose folders appear
// with the first adapter and go with the last. sysfs itself sends no events, but a made-up list
// folder (in tests) does, so it is watched too, as is the folder of a port named by a link of
// its own.

#include "PortListWatch.h"

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace tarvik {

namespace {

// IN_ATTRIB too: devtmpfs makes a node for root alone, and udev opens it to the dialout group a
// moment later; a user's open is refused until then.
constexpr uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB;

class InotifyNotice : public TPortListNotice {
  public:
    InotifyNotice(int fd, std::vector<std::string> folders)
        : fd_(fd), folders_(std::move(folders)) {}
    ~InotifyNotice() override { close(fd_); }

    // Watches what exists of the folders now; gives whether any is watched.
    bool Listen() {
        bool any = false;
        for (const auto& folder : folders_) {
            const int wd = inotify_add_watch(fd_, folder.c_str(), kEvents);
            if (folder == "/dev" && wd >= 0) devices_ = wd;
            any = any || wd >= 0;
        }
        return any;
    }

    std::intptr_t Handle() const override { return fd_; }

    // In /dev only tty nodes and the link folder count: the rest of /dev is busy with other
    // devices.
    bool Take() override {
        alignas(inotify_event) char buffer[4096];
        bool relevant = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string_view name = e->len ? std::string_view(e->name) : "";
                if (e->wd != devices_ || name.starts_with("tty") || name == "serial" ||
                    (e->mask & IN_Q_OVERFLOW))
                    relevant = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        // A link folder made meanwhile is listened to from now on.
        if (relevant) Listen();
        return relevant;
    }

    bool Wait(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

  private:
    int fd_;
    int devices_ = -1;
    std::vector<std::string> folders_;
};

// A timer that signals once after each delay, the delay doubling up to its bound.
class RetryNotice : public TPortListNotice {
  public:
    RetryNotice(int fd, int firstMs, int maxMs) : fd_(fd), nextMs_(firstMs), maxMs_(maxMs) {}
    ~RetryNotice() override { close(fd_); }

    bool Arm() {
        itimerspec t{};
        t.it_value.tv_sec = nextMs_ / 1000;
        t.it_value.tv_nsec = static_cast<long>(nextMs_ % 1000) * 1000000L;
        nextMs_ = std::min(nextMs_ * 2, maxMs_);
        return timerfd_settime(fd_, 0, &t, nullptr) == 0;
    }

    std::intptr_t Handle() const override { return fd_; }

    bool Take() override {
        std::uint64_t expired = 0;
        if (read(fd_, &expired, sizeof expired) != sizeof expired) return false;
        Arm();
        return true;
    }

    bool Wait(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

  private:
    int fd_;
    int nextMs_, maxMs_;
};

} // namespace

std::unique_ptr<TPortListNotice> NoticeRetries(int firstMs, int maxMs) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto notice = std::make_unique<RetryNotice>(fd, firstMs, maxMs);
    if (!notice->Arm()) return nullptr;
    return notice;
}

std::unique_ptr<TPortListNotice> NoticePortList(const std::string& root, const std::string& port) {
    std::vector<std::string> folders;
    if (port.empty()) {
        folders = {"/dev", "/dev/pts", "/dev/serial", "/dev/serial/by-id", "/dev/serial/by-path",
                   root};
    } else if (const auto path = DevicePathFor(port)) {
        // One port: the folder that names it, and the folders above it under /dev that come
        // and go with it (/dev/serial/by-id with the first adapter).
        std::string folder = path->substr(0, path->rfind('/'));
        folders.push_back(folder);
        while (folder.starts_with("/dev/") && folder.rfind('/') > 0) {
            folder = folder.substr(0, folder.rfind('/'));
            folders.push_back(folder);
        }
    }
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    auto notice = std::make_unique<InotifyNotice>(fd, std::move(folders));
    if (!notice->Listen()) return nullptr;
    return notice;
}

} // namespace tarvik
