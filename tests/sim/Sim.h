#pragma once
// A production line in one thread on simulated time: stations (the real station code of
// provision/, each on a fiber) sharing one log on a simulated file server, technicians plugging
// and pulling sensors, people's programs rewriting the log without the lock, and every fault
// drawn from one seed. A run is judged by a checker over what every sensor left with and what
// the log says; a seed replays exactly.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvik::sim {

// The mishaps a run may draw.
enum Fault : unsigned {
    kKill = 1u << 0,        // a station killed (its PC's power, Task Manager)
    kStop = 1u << 1,        // a station stopped for a while (a PC asleep, SIGSTOP)
    kInterrupt = 1u << 2,   // Ctrl+C
    kAdapter = 1u << 3,     // the USB adapter pulled and plugged back
    kRestart = 1u << 4,     // the file server restarted (away, locks gone, handles perhaps lost)
    kDiskFull = 1u << 5,    // writes cut short for a while
    kSaveOver = 1u << 6,    // a spreadsheet's save-over from a copy taken earlier (renamed onto)
    kSaveInPlace = 1u << 7, // an editor's save of an older copy in place, in two steps
    kSort = 1u << 8,        // sorted in place
    kUtf16 = 1u << 9,       // saved again as UTF-16
    kCheckout = 1u << 10,   // an older version brought back (git checkout)
    kTruncate = 1u << 11,   // logrotate's copytruncate
    kPull = 1u << 12,       // a sensor pulled at the write or the read-back
    kTwo = 1u << 13,        // two sensors plugged at once, or one plugged back
    kFaulty = 1u << 14,     // a sensor that does not take the address
    kCable = 1u << 15,      // a station's cable to the server cut for a while (NFS: past the
                            // server's lease, its locks and handles are gone)
    kRelease = 1u << 16,    // an address in doubt released by hand (provision --release) by a
                            // technician who found no sensor holding it, while no station acts
    kCp1251 = 1u << 17,     // saved again by a Russian spreadsheet (Windows-1251, semicolons),
                            // renamed onto the name; its runs give Cyrillic addresses first
    kSaveAside = 1u << 18,  // a save that first renames the old file aside: the path names
                            // nothing for up to 1.5 s, then the new file
    kHeld = 1u << 19,       // another program holds the log so that no one may open it to
                            // write (a spreadsheet on a Windows share) for up to 10 s
    kCache = 1u << 20,      // a station's client answers its reads outside the lock from what it
                            // saw last, for up to 20 s (a share's cache; the lock revalidates)
    kAll = (1u << 21) - 1,
};

struct Options {
    std::uint64_t seed = 1;
    int seconds = 300;       // simulated time with faults; a calm follows
    unsigned faults = kAll;  // the kinds drawn
    double faultEvery = 6.0; // seconds between faults, on average
    bool trace = false;      // keep the history of every call, fault and line
    // Swarm: the seed draws which of `faults` its run has (each in two) and how often they
    // come (every 2 to 12 s), so that a fault is tried now beside few others, now beside many.
    bool swarm = false;
    // In the manner of SQLite's test file system: the `failAt`th call on a file (of every
    // station's, counted from 1) answers `failWith` (a provision::FileError, as a number), once.
    long long failAt = 0;
    int failWith = 0;
};

// The kinds of answer a file's call may give that the stations must survive, for a sweep.
std::vector<int> FailuresToSweep();

struct Result {
    bool ok = true;
    std::string failure;   // what the checker found
    std::string history;   // with Options::trace
    long long sensors = 0; // sensors written or set aside
    long long simulatedMs = 0;
    std::map<std::string, int> faults;  // drawn, by kind
    std::map<std::string, int> endings; // the runs' ends, by reason
    long long fileCalls = 0;            // calls on the files, every station's
};

Result Run(const Options& options);

// The names of the kinds, for the command line ("kill,stop,...", "all").
unsigned FaultsNamed(const std::string& names, std::string& problem);

} // namespace tarvik::sim
