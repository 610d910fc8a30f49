#pragma once
// The watch both POSIX lines give an event loop: an epoll descriptor over one descriptor,
// edge-triggered, so that bytes already announced are not announced again until more arrive.

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace tarvik::serial {

// A new watch of `fd` for `events` (EPOLLET added); the epoll descriptor, or minus the system's
// error number.
inline int WatchEdges(int fd, unsigned events) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -errno;
    epoll_event ev{};
    ev.events = events | EPOLLET;
    ev.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        const int err = errno;
        close(epoll);
        return -err;
    }
    return epoll;
}

} // namespace tarvik::serial
