#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const char* const kDefaultPortWords = "COM1, that is /dev/ttyS0";
const char* const kStopBitsWords = "1 or 2 (1.5 is refused by Linux)";

std::vector<std::string> CommandLine(int argc, char** argv) {
    return {argv, argv + argc};
}

void PrepareStandardStreams() {
    // A closed pipe on standard output is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream that was closed for us is held by /dev/null opened for reading: else the
    // port would be opened as that number and the result written to the sensor, and writing the
    // result still fails, as it should.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) close(held);
        }
}

std::string SystemReason(int err) {
    std::string reason = std::strerror(err);
    if (err == EACCES || err == EPERM)
        reason += "; permission denied: add the user to the dialout group";
    else if (err == EWOULDBLOCK || err == EBUSY)
        reason += "; another program holds the port";
    else if (err == EIO)
        reason += "; the device went away or hung up";
    return reason;
}

namespace {
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}
} // namespace

void CatchInterrupt() {
    // No SA_RESTART: the wait on the line returns at once and the loop sees the flag.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

bool SyncToDisk(std::FILE* file) {
    return fsync(fileno(file)) == 0;
}

SharedFile::~SharedFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

int SharedFile::Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

// fcntl's record locks rather than flock: they are the ones NFS carries to the other stations.
// They belong to the process and go with any close of the file, so this is its only descriptor.
int SharedFile::Lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(static_cast<int>(handle_), F_SETLKW, &lock) == 0 ? 0 : errno;
}

void SharedFile::Unlock() {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(static_cast<int>(handle_), F_SETLK, &lock);
}

int SharedFile::ReadFrom(unsigned long long offset, std::string& bytes) {
    char buf[65536];
    for (;;) {
        const ssize_t n =
            pread(static_cast<int>(handle_), buf, sizeof buf, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        bytes.append(buf, static_cast<std::size_t>(n));
        offset += static_cast<unsigned long long>(n);
    }
}

int SharedFile::Append(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return fsync(static_cast<int>(handle_)) == 0 ? 0 : errno;
}
