/*
 * Creates a raw pseudo-terminal pair and moves bytes through it with time-limited reads and
 * complete writes. Pty owns both descriptors and passes its reads and writes on master to ReadFor
 * and WriteAll, which work on other descriptors too. Failed system calls that go through Fail
 * become exceptions carrying the errno text.
 */
#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace tarvik::pty {

namespace {
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Without raw mode the terminal would echo input, hold it back until a line ends and translate or
// act on some control bytes.
void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) Fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) Fail("tcsetattr");
}
} // namespace

Pty::Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
    MakeRaw(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // A child program that inherited a copy of master would keep the line up after HangUp.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = ttyname(slave);
}

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

void Pty::Write(const std::string& bytes) const {
    WriteAll(master, bytes);
}

std::string Pty::Read(std::size_t n, int ms) const {
    return ReadFor(master, n, ms);
}

void Pty::BlockingFarEnd() const {
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) & ~O_NONBLOCK);
}

void Pty::HangUp() {
    close(master);
    // Marks the descriptor as closed, so the destructor does not close a number that may have been
    // reused since.
    master = -1;
}

void Pty::DropSlave() {
    close(slave);
    slave = -1;
}

std::string ReadFor(int fd, std::size_t n, int ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or a signal leads back to the clock check, which ends the loop when less than
        // a whole millisecond is left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        // Never takes more than was asked for: with n 5000 it reads at most 4096, then the rest,
        // and later bytes stay queued for the next call.
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (errno == EAGAIN) {
            // The queue is full: waits up to a second for room, then tries again, with no limit on
            // the total time.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
        } else if (errno != EINTR) {
            Fail("write");
        }
    }
}

int OpenRaw(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the process's controlling one. The caller must
    // close the descriptor.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    MakeRaw(fd);
    return fd;
}

} // namespace tarvik::pty
