// The network line's socket on POSIX: a non-blocking TCP socket, connected within a time limit,
// Nagle's delay off, watched through an edge-triggered epoll descriptor as a terminal is.
#include "EdgeWatch.h"
#include "Socket.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvik::serial {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3;

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until `end` (none: no limit); 0, ETIMEDOUT, or the error.
int WaitFor(int fd, short events, Clock::time_point end, bool limited) {
    for (;;) {
        const int ms = limited ? MsLeft(end) : -1;
        if (limited && ms == 0) return ETIMEDOUT;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) return 0;
        if (r == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

class PosixSocket : public TSocket {
  public:
    ~PosixSocket() override { Close(); }

    int Connect(const std::string& host, std::uint16_t port, int limitMs,
                std::string& words) override {
        Close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
            if (r == EAI_SYSTEM) return errno;
            words = gai_strerror(r);
            return NetErrorNumbers().hostUnknown;
        }
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        int err = EHOSTUNREACH;
        // Each address the name has, in the resolver's order, within the one time limit.
        for (addrinfo* a = found; a; a = a->ai_next) {
            const int fd =
                socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                err = errno;
                continue;
            }
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A connection whose far end went silent (a cable pulled, the server's power cut:
            // no reset comes) is found dead by the kernel's probes within about 11 s of quiet,
            // which cost this process nothing.
            const int idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
            // (and unacknowledged bytes give up as soon)
            const unsigned timeoutMs = (kKeepIdleS + kKeepIntervalS * kKeepCount) * 1000;
            setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
            err = 0;
            if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                err = errno;
                if (err == EINPROGRESS || err == EINTR) {
                    err = WaitFor(fd, POLLOUT, end, true);
                    socklen_t size = sizeof err;
                    if (err == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
                        err = errno;
                }
            }
            if (err == 0) {
                fd_ = fd;
                break;
            }
            close(fd);
            if (MsLeft(end) == 0) break;
        }
        freeaddrinfo(found);
        return err;
    }

    int Send(std::string_view bytes, int limitMs) override {
        if (fd_ < 0) return EBADF;
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
            if (int err = WaitFor(fd_, POLLOUT, end, limitMs > 0)) return err;
        }
        return 0;
    }

    int Receive(char* buffer, std::size_t max, std::size_t* got) override {
        *got = 0;
        if (fd_ < 0) return EBADF;
        for (;;) {
            const ssize_t n = recv(fd_, buffer, max, MSG_DONTWAIT);
            if (n > 0) {
                *got = static_cast<std::size_t>(n);
                return 0;
            }
            if (n == 0) return NetErrorNumbers().closedByPeer;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            if (errno != EINTR) return errno;
        }
    }

    int Wait(int ms) override {
        if (fd_ < 0) return -EBADF;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, ms);
        if (r < 0) return errno == EINTR ? 0 : -errno;
        return r > 0 ? 1 : 0;
    }

    int StartWatch() override {
        StopWatch();
        const int epoll = WatchEdges(fd_, EPOLLIN | EPOLLRDHUP);
        if (epoll < 0) return -epoll;
        epoll_ = epoll;
        return 0;
    }

    void StopWatch() override {
        if (epoll_ >= 0) close(epoll_);
        epoll_ = -1;
    }

    std::intptr_t WaitHandle() const override { return epoll_; }

    bool TakeSignal() override {
        epoll_event ev{};
        return epoll_ >= 0 && epoll_wait(epoll_, &ev, 1, 0) == 1;
    }

    int RoundTripMs() const override {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (fd_ < 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
        return static_cast<int>((info.tcpi_rtt + 999) / 1000); // (microseconds)
    }

    void Close() override {
        StopWatch();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int epoll_ = -1;
};

} // namespace

std::unique_ptr<TSocket> MakeSocket() {
    return std::make_unique<PosixSocket>();
}

// (glibc's resolver failures have no error number: ENXIO, "No such device or address", is the
// nearest the system has, and the resolver's own words go with it)
const NetErrors& NetErrorNumbers() {
    static const NetErrors numbers{ENXIO,     ECONNRESET, EPROTO, ECONNREFUSED,
                                   ETIMEDOUT, EINVAL,     EBADF};
    return numbers;
}

} // namespace tarvik::serial
