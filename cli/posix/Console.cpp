#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvik::cli {

const char* const kDefaultPortWords = "COM1, that is /dev/ttyS0";
const char* const kStopBitsWords = "1 or 2 (1.5 is refused by Linux)";

bool IsHelpWord(const std::string&) {
    return false;
}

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

void StopConsoleSelection() {}

std::string FileReason(int err) {
    return SystemText(err);
}

int OpenToWrite(const std::string& path, std::FILE*& out) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return errno;
    out = fdopen(fd, "wb");
    if (out) return 0;
    const int err = errno;
    close(fd);
    return err;
}

std::string SystemText(int err) {
    return std::strerror(err);
}

std::string SystemReason(int err) {
    std::string reason = SystemText(err);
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

bool WriteToConsole(std::FILE*, std::string_view) {
    return false; // (a terminal takes the UTF-8 bytes as they are)
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

} // namespace tarvik::cli
