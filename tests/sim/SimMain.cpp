// tarvik-sim: runs the simulated line on a range of seeds for as long as asked, and prints the
// simulated sensors a second; a failing seed is printed with its history when replayed.
//
//   tarvik-sim [--from N] [--to N] [--minutes M] [--faults kill,stop,...|all] [--every S]
//              [--swarm]    each seed draws its own mix of those faults and their rate
//   tarvik-sim --sweep STEP [--from SEED] [--seconds S] [--faults ...]
//                the seed's run (no other faults unless asked, S seconds: 60) again with
//                its Nth call on a file failing, for every STEPth N and each kind of failure
//   tarvik-sim --replay SEED --fail-at N --fail-with KIND   one of those runs' history
//   tarvik-sim --replay SEED      the seed's whole history

#include "Sim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int main(int argc, char** argv) {
    using namespace tarvik::sim;
    std::uint64_t from = 1, to = ~0ull;
    double minutes = 1e9;
    Options o;
    bool replay = false, faultsGiven = false, secondsGiven = false;
    long long sweep = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--swarm") {
            o.swarm = true;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            std::fprintf(stderr, "tarvik-sim: %s needs a value\n", a.c_str());
            return 64;
        }
        ++i;
        if (a == "--from") {
            from = std::strtoull(v, nullptr, 10);
        } else if (a == "--to") {
            to = std::strtoull(v, nullptr, 10);
        } else if (a == "--minutes") {
            minutes = std::atof(v);
        } else if (a == "--every") {
            o.faultEvery = std::atof(v);
        } else if (a == "--seconds") {
            o.seconds = std::atoi(v);
            secondsGiven = true;
        } else if (a == "--sweep") {
            sweep = std::atoll(v);
        } else if (a == "--fail-at") {
            o.failAt = std::atoll(v);
        } else if (a == "--fail-with") {
            o.failWith = std::atoi(v);
        } else if (a == "--faults") {
            std::string problem;
            o.faults = FaultsNamed(v, problem);
            faultsGiven = true;
            if (!problem.empty()) {
                std::fprintf(stderr, "tarvik-sim: %s\n", problem.c_str());
                return 64;
            }
        } else if (a == "--replay") {
            from = to = std::strtoull(v, nullptr, 10);
            replay = true;
        } else {
            std::fprintf(stderr, "tarvik-sim: unknown option %s\n", a.c_str());
            return 64;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (sweep > 0) {
        o.seed = from;
        if (!faultsGiven) o.faults = 0;
        if (!secondsGiven) o.seconds = 60;
        const Result base = Run(o);
        long long runs = 0, failed = 0;
        for (const int kind : FailuresToSweep())
            for (long long n = 1; n <= base.fileCalls; n += sweep) {
                Options one = o;
                one.failAt = n;
                one.failWith = kind;
                const Result r = Run(one);
                ++runs;
                if (r.ok) continue;
                ++failed;
                std::printf("seed %llu --fail-at %lld --fail-with %d FAILED: %s\n",
                            static_cast<unsigned long long>(o.seed), n, kind, r.failure.c_str());
                std::fflush(stdout);
            }
        std::printf("sweep of seed %llu: %lld calls on the files, %lld runs, %lld failed; %.1f s\n",
                    static_cast<unsigned long long>(o.seed), base.fileCalls, runs, failed,
                    seconds());
        return failed ? 1 : 0;
    }
    long long sensors = 0, runs = 0, failed = 0;
    double simulated = 0;
    std::map<std::string, long long> faults, endings;
    for (std::uint64_t seed = from; seed <= to && seconds() < minutes * 60; ++seed) {
        o.seed = seed;
        o.trace = replay;
        const Result r = Run(o);
        ++runs;
        sensors += r.sensors;
        simulated += r.simulatedMs / 1000.0;
        for (const auto& [k, n] : r.faults)
            faults[k] += n;
        for (const auto& [k, n] : r.endings)
            endings[k] += n;
        if (replay) std::fwrite(r.history.data(), 1, r.history.size(), stdout);
        if (!r.ok) {
            ++failed;
            std::printf("seed %llu FAILED: %s\n", static_cast<unsigned long long>(seed),
                        r.failure.c_str());
            std::fflush(stdout);
        }
        if (runs % 1000 == 0) {
            std::printf("%lld seeds, %lld sensors, %lld failed, %.0f sensors/s\n", runs, sensors,
                        failed, sensors / seconds());
            std::fflush(stdout);
        }
    }
    std::printf("%lld seeds (%llu..), %lld sensors, %.0f simulated hours, %lld failed; %.1f s, "
                "%.0f sensors a second\n",
                runs, static_cast<unsigned long long>(from), sensors, simulated / 3600, failed,
                seconds(), sensors / seconds());
    std::printf("faults:");
    for (const auto& [k, n] : faults)
        std::printf(" %s %lld;", k.c_str(), n);
    std::printf("\nruns ended:");
    for (const auto& [k, n] : endings)
        std::printf(" [%s] %lld;", k.c_str(), n);
    std::printf("\n");
    return failed ? 1 : 0;
}
