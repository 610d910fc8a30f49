#include "Console.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

namespace {
PathKind KindOf(const struct stat& st) {
    PathKind kind;
    kind.what = S_ISREG(st.st_mode)   ? PathKind::kFile
                : S_ISDIR(st.st_mode) ? PathKind::kFolder
                                      : PathKind::kOther;
    kind.id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return kind;
}
} // namespace

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    // (a path that cannot be looked at is left to the open that follows, and its reason)
    return stat(path.c_str(), &st) == 0 ? KindOf(st) : PathKind{};
}

PathKind KindOfStream(std::FILE* stream) {
    struct stat st {};
    return fstat(fileno(stream), &st) == 0 ? KindOf(st) : PathKind{};
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

std::string SystemText(int err) {
    return std::strerror(err);
}

std::string SystemReason(int err) {
    std::string reason = SystemText(err);
    if (err == EACCES || err == EPERM)
        reason += "; add the user to the dialout group (sudo adduser $USER dialout), then log "
                  "in again";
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

Input ReadInputLine(std::string& line, std::size_t max) {
    // A byte at a time: nothing past the line's end is taken from a program that means the rest
    // for another (and a scanner's line is short).
    static bool afterCr = false;
    return LineOfBytes(line, max, afterCr, [](char& c) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0) return errno == EINTR ? Got::kAgain : Got::kFailed;
        return n == 0 ? Got::kEnd : Got::kByte;
    });
}

bool InputWaiting() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

namespace {

// Waits up to `ms` for `pid` to end; true when it did, its status in `status`.
bool WaitForChild(pid_t pid, int ms, int& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            // (a kernel older than 5.3 has no process handle to wait on)
            usleep(static_cast<useconds_t>(std::min<long long>(left, 20) * 1000));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return true;
}

} // namespace

namespace {
// (what posix_spawnp runs: a regular file this user may execute)
int Runnable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}
} // namespace

int FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return Runnable(program);
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    int found = ENOENT;
    for (std::size_t at = 0;;) {
        const std::size_t colon = folders.find(':', at);
        const std::string folder = folders.substr(at, colon - at);
        const int err = Runnable((folder.empty() ? "." : folder) + "/" + program);
        if (err == 0) return 0;
        if (err == EACCES) found = EACCES; // (there, but not to be run: said so)
        if (colon == std::string::npos) return found;
        at = colon + 1;
    }
}

std::string ProgramReason(int error) {
    if (error == ENOENT) return "no such program (give its path, or put its folder on PATH)";
    if (error == EACCES) return "not a program this user may run (chmod +x, or a folder?)";
    return SystemText(error);
}

ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& input, int limitMs) {
    ProgramEnd end;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        end.error = errno;
        return end;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that everything it starts ends with it at the limit; and the
    // signals this program ignores or catches as they are for any program.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    if (err != 0) {
        close(in[1]);
        end.error = err;
        return end;
    }
    // (an event is a few hundred bytes, far less than a pipe holds: the write does not wait on
    // the program; one that ends without reading it is no failure of ours)
    for (std::size_t at = 0; at < input.size();) {
        const ssize_t n = write(in[1], input.data() + at, input.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    close(in[1]);
    int status = 0;
    if (!WaitForChild(pid, limitMs, status)) {
        end.timedOut = true;
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return end;
    }
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    return end;
}

} // namespace tarvik::cli
