#include "Console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

namespace {

std::string GroupName(gid_t gid) {
    const struct group* g = getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

std::string UserName(uid_t uid) {
    const struct passwd* p = getpwuid(uid);
    return p ? p->pw_name : std::to_string(uid);
}

// Whether this process has `gid` now, and whether its user is listed in it (a login begun
// before the user was added has not).
bool InGroupNow(gid_t gid) {
    if (getegid() == gid) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(n, 0), gid) !=
           groups.begin() + std::max(n, 0);
}

bool ListedInGroup(gid_t gid) {
    const struct passwd* p = getpwuid(geteuid());
    if (!p) return false;
    int n = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    if (getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<std::size_t>(n));
        if (getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) return false;
    }
    return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Who may open the port, and what this user lacks.
std::string WhoMayOpen(const std::string& port) {
    struct stat st {};
    if (port.empty() || stat(port.c_str(), &st) != 0)
        return "; add the user to the group the port belongs to (often dialout: sudo usermod -aG "
               "dialout $USER), then log out and in again";
    const std::string group = GroupName(st.st_gid);
    if (st.st_gid != 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
        if (!InGroupNow(st.st_gid) && ListedInGroup(st.st_gid))
            return "; the user was added to the group " + group +
                   " after this login began: log out and in again (or run newgrp " + group + ")";
        return "; the port belongs to the group " + group + ": add the user to it (sudo usermod " +
               "-aG " + group + " $USER), then log out and in again";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "; only " + UserName(st.st_uid) + " may open it (" + mode + ", " + UserName(st.st_uid) +
           ":" + group + "): a udev rule can give it to a group (GROUP=\"dialout\", MODE=\"0660\")";
}

struct Holder {
    long pid;
    std::string name;
};

// A process's name as the kernel keeps it (its program's, 15 characters at most).
std::string NameOf(const std::string& pid) {
    std::string name;
    if (std::FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, comm)) name = text;
        std::fclose(comm);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// The processes that hold the device open (only those of that name, when `named`), where this
// user may look: all of them for root.
std::vector<Holder> HoldersOf(const std::string& port, const std::string& named = {}) {
    std::vector<Holder> holders;
    struct stat dev {};
    if (port.empty() || stat(port.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return holders;
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    const long self = getpid();
    while (const struct dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || pid == self) continue;
        const std::string name = NameOf(e->d_name);
        if (!named.empty() && name != named) continue;
        const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fd = opendir(fds.c_str());
        if (!fd) continue;
        bool holds = false;
        while (const struct dirent* f = readdir(fd)) {
            struct stat st {};
            if (f->d_name[0] != '.' && stat((fds + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) {
                holds = true;
                break;
            }
        }
        closedir(fd);
        if (holds) holders.push_back({pid, name});
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end(),
              [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return holders;
}

constexpr const char* kModemManagerProbes =
    "ModemManager is probing it (it writes AT commands into the line): give the adapter the "
    "udev property ID_MM_DEVICE_IGNORE=1 (a rule matching its vendor and product in "
    "/etc/udev/rules.d), or stop it (sudo systemctl stop ModemManager)";
constexpr const char* kStopBrltty = "stop it claiming serial adapters (sudo systemctl mask "
                                    "brltty-udev.service) or remove it (sudo apt remove brltty)";

// A daemon that claims serial adapters for its own use, and how to stop it claiming them.
std::string Claimer(const std::string& name) {
    if (name == "ModemManager") return kModemManagerProbes;
    if (name == "brltty")
        return std::string("brltty (a braille display's driver) has claimed it: ") + kStopBrltty;
    return {};
}

// Whether a process of that name runs (where this user may look).
bool Running(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (const struct dirent* e = readdir(proc))
        if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && NameOf(e->d_name) == name) {
            found = true;
            break;
        }
    closedir(proc);
    return found;
}

// The processes that hold the device node locked (flock, as this program and most terminal
// programs take it), from the kernel's table of locks.
std::vector<long> Lockers(const std::string& port) {
    std::vector<long> pids;
    struct stat st {};
    if (stat(port.c_str(), &st) != 0) return pids;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return pids;
    char line[256];
    while (std::fgets(line, sizeof line, locks)) {
        char kind[16], how[16], mode[16], where[64];
        long pid = 0;
        if (std::strstr(line, "->")) continue; // (one waiting for the lock)
        if (std::sscanf(line, "%*s %15s %15s %15s %ld %63s", kind, how, mode, &pid, where) == 5 &&
            std::string(kind) == "FLOCK" && std::string(where) == id)
            pids.push_back(pid);
    }
    std::fclose(locks);
    return pids;
}

} // namespace

std::string PortHolders(const std::string& port) {
    const std::vector<Holder> holders = HoldersOf(port);
    for (const Holder& h : holders)
        if (const std::string claim = Claimer(h.name); !claim.empty()) return claim;
    std::string named;
    for (const Holder& h : holders)
        named += (named.empty() ? "" : ", ") + std::string("process ") + std::to_string(h.pid) +
                 (h.name.empty() ? "" : " (" + h.name + ")");
    return named.empty() ? std::string() : "another program holds the port: " + named;
}

std::string ModemManagerProbing(const std::string& port) {
    return HoldersOf(port, "ModemManager").empty() ? std::string() : kModemManagerProbes;
}

std::string PortTrouble(const std::string& port) {
    if (access(port.c_str(), R_OK | W_OK) != 0) {
        const int err = errno;
        // (a port listed whose node is not there yet is the open's to tell)
        return err == EACCES || err == EPERM ? SystemText(err) + WhoMayOpen(port) : std::string();
    }
    // (the processes looked through only when one holds the node locked)
    if (const std::vector<long> lockers = Lockers(port); !lockers.empty()) {
        const std::string held = PortHolders(port);
        return held.empty() ? "another program holds the port (process " +
                                  std::to_string(lockers.front()) + ")"
                            : held;
    }
    return ModemManagerProbing(port);
}

std::string SystemReason(int err, const std::string& port) {
    std::string reason = SystemText(err);
    if (err == EACCES || err == EPERM) {
        reason += WhoMayOpen(port);
    } else if (err == EWOULDBLOCK || err == EBUSY) {
        const std::string held = PortHolders(port);
        reason +=
            "; " +
            (held.empty()
                 ? "another program holds the port" +
                       std::string(geteuid() == 0 ? "" : " (sudo fuser -v " + port + " names it)")
                 : held);
    } else if (err == EIO) {
        reason += "; the device went away or hung up";
    } else if ((err == ENOENT || err == ENODEV) && Running("brltty")) {
        // (Ubuntu's brltty takes CH340/CH341 and some FTDI adapters from their driver as they
        // come: the port appears and is gone at once)
        reason += std::string("; brltty (a braille display's driver) runs, and it takes some USB "
                              "serial adapters (CH340/CH341, some FTDI) away as they come: ") +
                  kStopBrltty;
    }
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
