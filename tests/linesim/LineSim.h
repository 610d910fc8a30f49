#pragma once
// The serial line as an adversary, at the level of bytes: tarvik-cli's own exchanges (read,
// write --verify, find's tries, the station's poll and write) over the real serial component,
// Conversation and line scanner, in one thread on simulated time, against sensors drawn from a
// seed: late, dripping, echoed by the adapter, with stray bytes, silent, forgetful, two on the
// line, pulled out mid-reply, at another rate than the port's (what the PC then hears is
// mis-framed bytes). A checker judges every run: a verdict is what the simulated sensors hold,
// every call ends, and no wait turns without time passing.

#include <cstdint>
#include <string>

namespace tarvik::linesim {

struct Options {
    std::uint64_t seed = 1;
    bool trace = false; // the run's history, byte by byte
};

struct Result {
    bool ok = true;
    std::string failure;  // what the checker found, when not ok
    std::string history;  // with trace
    std::string exchange; // what was driven, and against what line
    long long waits = 0;  // the line's waits, over the run
    long long simulatedMs = 0;
};

Result Run(const Options& options);

} // namespace tarvik::linesim
