#include "Kit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace tarvik::kit {

namespace {
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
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
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
        } else if (errno != EINTR) {
            Fail("write");
        }
    }
}

int OpenRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    MakeRaw(fd);
    return fd;
}

namespace {
// Starts `args` with its standard output (and error, if given) on the pipes' write ends.
pid_t Spawn(std::vector<std::string> args, int out, int err = -1, const std::string& cwd = {}) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out);
    if (err >= 0) close(err);
    if (rc != 0) {
        errno = rc;
        Fail("spawn " + args[0]);
    }
    return pid;
}
} // namespace

std::string SpawnForLine(const std::vector<std::string>& args, pid_t* pid) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    try {
        *pid = Spawn(args, out[1]);
    } catch (...) {
        close(out[0]);
        throw;
    }
    std::string line;
    while (line.find('\n') == std::string::npos && line.size() < 256) {
        const std::string got = ReadFor(out[0], 1, 5000);
        if (got.empty()) break;
        line += got;
    }
    close(out[0]);
    return line.substr(0, line.find('\n'));
}

long ContextSwitches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/tarvik-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace tarvik::kit

namespace tarvik::kit {

RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
    const pid_t pid = Spawn(args, out[1], err[1], cwd);
    RunResult r;
    {
        // Both pipes drained together, so a chatty program cannot block on either.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0 && poll(fds, 2, 30000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return r;
}

} // namespace tarvik::kit
