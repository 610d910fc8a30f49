#pragma once
// Stand-ins for hardware and helpers for the programs that exercise tarvik (the tests, the
// benchmark, the virtual sensor): pseudo-terminal pairs, child processes, bounded reads so that a
// broken build fails instead of hanging, scratch folders. Standard library and POSIX only.

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvik::kit {

// A pseudo-terminal in raw mode. `path` names the terminal end that the code under test opens;
// the test plays the far end on `master`.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void Write(const std::string& bytes) const;
    // Reads until `n` bytes came or `ms` passed; gives what came.
    std::string Read(std::size_t n, int ms = 2000) const;
    // The far end is non-blocking; this makes its reads and writes wait as a device's would.
    void BlockingFarEnd() const;
    // Closes the far end: the terminal end is hung up.
    void HangUp();
    // Closes our own copy of the terminal end, so that only the code under test holds it.
    void DropSlave();

    int master = -1;
    int slave = -1;
    std::string path;
};

// Starts a program with its standard output on a pipe and gives the first line it prints (without
// the line end; empty when it printed none within 5 s). The program goes on running.
std::string SpawnForLine(const std::vector<std::string>& argv, pid_t* pid);

// Opens `path` raw and non-blocking, as a plain client would.
int OpenRaw(const std::string& path);
std::string ReadFor(int fd, std::size_t n, int ms = 2000);
void WriteAll(int fd, const std::string& bytes);

// Context switches of this process so far, voluntary and involuntary, all threads.
long ContextSwitches();
// Resident memory of this process now, in KiB.
long RssKb();

// A fresh folder under /tmp, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
// Runs a program to its end in `cwd` (empty: here), with its output captured.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = {});
} // namespace tarvik::kit
