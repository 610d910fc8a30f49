/*
 * Starts child programs, collects what they print through pipes, and reads this process's own
 * figures from the kernel. RunProgram and SpawnForLine both make close-on-exec pipes and hand the
 * write ends to Spawn, which gives them to the child and closes them here, leaving the caller the
 * read ends. RunProgram also reaps its child, while SpawnForLine leaves it running under the pid
 * it stores. System failures in starting a child or making a scratch folder are thrown as
 * exceptions carrying the errno text.
 */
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
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvik::kit {

namespace {
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
} // namespace

// Starts `args` with its standard output (and error, if given) on the descriptors, which it
// closes.
pid_t Spawn(std::vector<std::string> args, int out, int err, const std::string& cwd) {
    // The pointers lead into the by-value `args`, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
    // Only the child changes folder, and it does so before the program is looked up, so a relative
    // argv[0] is resolved from `cwd`.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closed on success and failure alike: while a write end stays open here, the reader never
    // sees the end of the output.
    close(out);
    if (err >= 0) close(err);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno, which is where Fail looks.
        errno = rc;
        Fail("spawn " + args[0]);
    }
    return pid;
}

std::string SpawnForLine(const std::vector<std::string>& args, pid_t* pid) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    try {
        *pid = Spawn(args, out[1]);
    } catch (...) {
        // Spawn has already closed the write end, even when it throws.
        close(out[0]);
        throw;
    }
    std::string line;
    // The size limit ends the loop for a program that prints without a line end.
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
    return ru.ru_nvcsw;
}

long CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Microseconds are added before dividing: 1.7 s user and 0.6 s system give 1000 + 1300 = 2300.
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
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
    // A folder left without write permission could not be emptied, so the owner's bits come back
    // first. The error code keeps the destructor from throwing.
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
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(args, out[1], err[1], cwd);
    RunResult r;
    {
        // Both pipes drained together, so a chatty program cannot block on either. A program
        // silent for 30 s with its output still open is taken for hung and killed: the test
        // fails on its exit code instead of waiting for good.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            // The 30 s start again at each poll, so a slow program that keeps printing is not
            // killed.
            if (poll(fds, 2, 30000) <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    // poll skips a negative descriptor, so the finished stream no longer wakes the
                    // loop.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        // Death by a signal, the SIGKILL above included, gives -1.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.maxRssKb = ru.ru_maxrss;
        r.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
                  (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
        r.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    }
    close(out[0]);
    close(err[0]);
    return r;
}

} // namespace tarvik::kit
