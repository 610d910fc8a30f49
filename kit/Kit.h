#pragma once
// Helpers for the programs that exercise tarvik (the tests and the benchmark), none shipped:
// child processes, scratch folders, the process's own figures; and the pseudo-terminals of pty/
// under the same names. Standard library and POSIX only.

#include "Pty.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvik::kit {

using pty::OpenRaw;
using pty::Pty;
using pty::ReadFor;
using pty::WriteAll;

// Starts a program with its standard output (and error, if given) on the descriptors, which are
// closed here; it goes on running. Throws when it cannot be started.
pid_t Spawn(std::vector<std::string> argv, int out, int err = -1, const std::string& cwd = {});

// Starts a program with its standard output on a pipe and gives the first line it prints (without
// the line end; empty when it printed none within 5 s). The program goes on running.
std::string SpawnForLine(const std::vector<std::string>& argv, pid_t* pid);

// Times this process (all its threads) gave the processor up so far: woke for something and slept
// again. The times another process took it from us are left out: they count how busy the
// machine is, not what we do.
long ContextSwitches();
// Processor time this process has used so far, in milliseconds: a loop that spins shows here.
long CpuMs();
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
    // the processor time the program and what it waited for used, and the time it ran
    long cpuMs = 0, wallMs = 0;
    long maxRssKb = 0; // the most memory the program held at once
};
// Runs a program to its end in `cwd` (empty: here), with its output captured; one silent for
// 30 s is killed (exit code -1).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = {});
} // namespace tarvik::kit
