// tarvik-linesim: the byte-level simulated line on any range of seeds, or one seed's history.
//   tarvik-linesim --from 1 --to 100000
//   tarvik-linesim --replay 4711

#include "LineSim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Reads the options, then either replays one seed with its history or runs a range of seeds and
// prints only the failures and a summary. The exit status is 0 when every run held, 1 when one
// failed, 64 on a bad command line.
int main(int argc, char** argv) {
    std::uint64_t from = 1, to = 10000;
    long long replay = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last argument standing alone is refused here, before its
        // name is looked at.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tarvik-linesim: %s needs a value\n", a.c_str());
            return 64;
        }
        const unsigned long long v = std::strtoull(argv[++i], nullptr, 10);
        if (a == "--from") {
            from = v;
        } else if (a == "--to") {
            to = v;
        } else if (a == "--replay") {
            replay = static_cast<long long>(v);
        } else {
            std::fprintf(stderr, "tarvik-linesim: unknown option %s (--from, --to, --replay)\n",
                         a.c_str());
            return 64;
        }
    }
    // -1 means no replay was asked for, so seed 0 can be replayed too; a replay ignores --from and
    // --to.
    if (replay >= 0) {
        tarvik::linesim::Options o;
        o.seed = static_cast<std::uint64_t>(replay);
        o.trace = true;
        const auto r = tarvik::linesim::Run(o);
        std::printf("%s\n%s%s\n", r.exchange.c_str(), r.history.c_str(),
                    r.ok ? "held" : ("FAILED: " + r.failure).c_str());
        return r.ok ? 0 : 1;
    }
    const auto start = std::chrono::steady_clock::now();
    long long failed = 0, waits = 0, simulatedMs = 0;
    // Both ends are run: --from 5 --to 7 gives seeds 5, 6 and 7, counted below as 7 - 5 + 1 = 3.
    for (std::uint64_t seed = from; seed <= to; ++seed) {
        tarvik::linesim::Options o;
        o.seed = seed;
        // Runs untraced; a failing seed's number is enough to get its history with --replay.
        const auto r = tarvik::linesim::Run(o);
        waits += r.waits;
        simulatedMs += r.simulatedMs;
        if (!r.ok) {
            ++failed;
            std::printf("seed %llu FAILED: %s\n  %s\n", static_cast<unsigned long long>(seed),
                        r.failure.c_str(), r.exchange.c_str());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%llu seeds (%llu..%llu), %lld failed; %.1f simulated minutes, %lld waits; %.1f s\n",
        static_cast<unsigned long long>(to - from + 1), static_cast<unsigned long long>(from),
        static_cast<unsigned long long>(to), failed, simulatedMs / 60000.0, waits, seconds);
    // Not the count itself, since an exit status keeps only its low 8 bits on Linux: 256 failures
    // would read as 0.
    return failed ? 1 : 0;
}
