#include "PosixLine.h"

#include "EdgeWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tarvik::serial {

namespace {

// Devices without modem lines (pseudo-terminals, some USB bridges) refuse these requests; that
// is not a failure of the port.
bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

int SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || NoModemLines(errno)) return 0;
    return errno;
}

tcflag_t DataBitsFlag(TDataBits bits) {
    switch (bits) {
    case dbFive:
        return CS5;
    case dbSix:
        return CS6;
    case dbSeven:
        return CS7;
    case dbEight:
        break;
    }
    return CS8;
}

// Whether a program that takes the UUCP lock files (minicom, picocom, cu, ModemManager's
// kin) holds the device: /run/lock/LCK..NAME (or /var/lock) naming a process that still runs.
// Such a program does not take flock, and a frame written while it holds the line reaches its
// user. A lock file left by a process that has ended holds nothing.
bool HeldByUucpLock(const std::string& device) {
    char real[4096];
    if (!realpath(device.c_str(), real)) return false;
    std::string name = real;
    if (name.rfind("/dev/", 0) != 0) return false;
    name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/run/lock/LCK..", "/var/lock/LCK.."}) {
        const int fd = open((folder + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char text[64] = {};
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        long pid = 0;
        if (n == 4) {
            // (the old binary form: the process id as a native int)
            int binary = 0;
            std::memcpy(&binary, text, sizeof binary);
            pid = binary;
        } else {
            pid = std::strtol(text, nullptr, 10);
        }
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return true;
    }
    return false;
}

} // namespace

PosixLine::~PosixLine() {
    Release();
}

int PosixLine::Open(std::string_view port) {
    const auto path = DevicePathFor(port);
    if (!path) return ENOENT;
    // The name comes from a file that people edit: only a character device is ever opened, so
    // a FIFO, a regular file or a directory is refused before anything happens to it.
    struct stat st {};
    if (stat(path->c_str(), &st) != 0) return errno;
    if (!S_ISCHR(st.st_mode)) return ENOTTY;
    if (HeldByUucpLock(*path)) return EBUSY;
    const int fd = open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    struct stat opened {};
    if (fstat(fd, &opened) != 0)
        err = errno;
    else if (!S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev || !isatty(fd))
        err = ENOTTY;
    // flock first: TIOCEXCL does not bind root, and a second copy of this program run as root
    // must be refused too. TIOCEXCL then keeps out programs that do not take the lock.
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno;
    else if (ioctl(fd, TIOCEXCL) != 0)
        err = errno;
    else if (GetKernelTermios(fd, &saved_) != 0)
        err = ENOTTY;
    if (err != 0) {
        close(fd);
        return err;
    }
    haveSaved_ = true;
    fd_ = fd;
    return 0;
}

int PosixLine::Configure(const LineSettings& s) {
    if (s.baud <= 0 || s.stopBits == sbOne5StopBits)
        return EINVAL; // Linux has no 1.5 stop bits; a rate of 0 would hang the line up
    KernelTermios t{};
    if (int err = GetKernelTermios(fd_, &t)) return err;

    // Raw binary: every byte passes unchanged both ways, nothing ends the data or is translated.
    t.iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.oflag &= ~OPOST;
    t.lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.cflag |= CREAD | CLOCAL | DataBitsFlag(s.dataBits);
    if (s.stopBits == sbTwoStopBits) t.cflag |= CSTOPB;
    switch (s.parity.Bits) {
    case prNone:
        break;
    case prOdd:
        t.cflag |= PARENB | PARODD;
        break;
    case prEven:
        t.cflag |= PARENB;
        break;
    case prMark:
        t.cflag |= PARENB | PARODD | CMSPAR;
        break;
    case prSpace:
        t.cflag |= PARENB | CMSPAR;
        break;
    }
    // A checked byte with a parity error reads as a zero byte on Linux, which is the replacement
    // with the default ReplaceChar; checking without replacement passes the byte on as
    // received, which is what an unchecked line does.
    if (s.parity.Check && s.parity.Replace) t.iflag |= INPCK;
    // Linux ties CTS output flow and RTS input flow into one switch.
    if (s.flow.OutCTSFlow || s.flow.ControlRTS == rtsHandshake) t.cflag |= CRTSCTS;
    if (s.flow.XonXoffOut) t.iflag |= IXON;
    if (s.flow.XonXoffIn) t.iflag |= IXOFF;
    t.cc[VSTART] = s.flow.XonChar;
    t.cc[VSTOP] = s.flow.XoffChar;
    // VMIN 1: with O_NONBLOCK an empty queue reads as EAGAIN, so a read of 0 means hang-up.
    t.cc[VMIN] = 1;
    t.cc[VTIME] = 0;
    SetAnyRate(&t, static_cast<std::uint32_t>(s.baud));
    if (int err = SetKernelTermios(fd_, t)) return err;
    // A driver takes any rate without complaint and then runs the nearest one it can, or
    // clamps it to its range; it tells which only when the settings are read back.
    KernelTermios taken{};
    if (int err = GetKernelTermios(fd_, &taken)) return err;
    if (!RateTaken(s.baud, taken.ospeed)) return EINVAL;

    // The modem lines, as the record says: off unless enabled or used for handshaking.
    const bool dtr = s.flow.ControlDTR != dtrDisable;
    const bool rts = s.flow.ControlRTS == rtsEnable || s.flow.ControlRTS == rtsHandshake;
    if (int err = SetModemLine(fd_, TIOCM_DTR, dtr)) return err;
    return SetModemLine(fd_, TIOCM_RTS, rts);
}

int PosixLine::ModemStatus() {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0 || NoModemLines(errno)) return 0;
    return errno;
}

int PosixLine::Purge() {
    if (tcflush(fd_, TCIOFLUSH) == 0) return 0;
    return errno == EIO ? 0 : errno; // hung up: nothing is left to discard
}

void PosixLine::Release() {
    StopWatch();
    if (fd_ < 0) return;
    // The terminal may outlive us in another holder (a virtual sensor keeps its end open):
    // leave it as it was found, exclusive flag included. On a hung-up device these fail, which
    // changes nothing.
    if (haveSaved_) SetKernelTermios(fd_, saved_);
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    fd_ = -1;
    haveSaved_ = false;
}

int PosixLine::Read(char* buffer, std::size_t max, std::size_t* got) {
    *got = 0;
    for (;;) {
        const ssize_t n = read(fd_, buffer, max);
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0) return EIO;
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return errno;
    }
}

int PosixLine::Write(std::string_view bytes, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::size_t done = 0;
    bool roomReported = false; // the last wait said the device had room
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            roomReported = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return errno;
        // The device is full: flow control holds it, or the line is slower than we are.
        int wait = -1;
        if (limitMs > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ETIMEDOUT;
            wait = static_cast<int>(left);
        }
        if (roomReported) {
            // A pseudo-terminal can report room that the write then refuses: wait a little
            // between tries instead of spinning until the time limit.
            poll(nullptr, 0, wait < 0 ? 10 : std::min(wait, 10));
            roomReported = false;
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return errno;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
            return EIO;
        roomReported = r > 0;
    }
    return 0;
}

int PosixLine::Waiting(int* count) {
    *count = 0;
    return ioctl(fd_, FIONREAD, count) == 0 ? 0 : errno;
}

int PosixLine::StartWatch() {
    const int epoll = WatchEdges(fd_, EPOLLIN);
    if (epoll < 0) return -epoll;
    epoll_ = epoll;
    return 0;
}

void PosixLine::StopWatch() {
    if (epoll_ >= 0) close(epoll_);
    epoll_ = -1;
}

int PosixLine::Wait(int ms) {
    if (epoll_ < 0) return -EBADF;
    pollfd p{epoll_, POLLIN, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -errno;
    return r > 0 ? 1 : 0;
}

std::unique_ptr<TLine> MakeDeviceLine() {
    return std::make_unique<PosixLine>();
}

bool DeviceGone(int error) {
    // (the network's: a device server restarted, a cable or a route gone)
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE ||
           error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN ||
           error == ENETRESET || error == ENETDOWN || error == ENETUNREACH || error == EHOSTUNREACH;
}

LineEvents PosixLine::TakeEvents() {
    LineEvents out;
    if (epoll_ < 0) return out;
    epoll_event ev{};
    if (epoll_wait(epoll_, &ev, 1, 0) == 1) {
        out.readable = (ev.events & EPOLLIN) != 0;
        if (ev.events & (EPOLLHUP | EPOLLERR)) out.failure = EIO; // what a read would say
    }
    return out;
}

} // namespace tarvik::serial
