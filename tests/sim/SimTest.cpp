// The simulated line on fixed seeds: each run judged by the checker (no address on two sensors,
// none a sensor holds left free, no printed outcome missing from the log, no station stuck). A
// failure prints the seed's history, which `tarvik-sim --replay SEED` prints again.

#include "Sim.h"

#include <gtest/gtest.h>

using tarvik::sim::Options;
using tarvik::sim::Result;

namespace {

void Judge(const Options& o) {
    const Result r = tarvik::sim::Run(o);
    if (r.ok) return;
    Options again = o;
    again.trace = true;
    const Result replayed = tarvik::sim::Run(again);
    ADD_FAILURE() << "seed " << o.seed << ": " << r.failure << "\n"
                  << (replayed.failure == r.failure ? "" : "(the replay differs: " +
                                                               replayed.failure + ")\n")
                  << replayed.history.substr(
                         replayed.history.size() > 200000 ? replayed.history.size() - 200000 : 0);
}

TEST(Sim, TheSameSeedRunsTheSameHistory) {
    Options o;
    o.seed = 7;
    o.trace = true;
    const Result a = tarvik::sim::Run(o), b = tarvik::sim::Run(o);
    EXPECT_EQ(a.history, b.history);
    EXPECT_GT(a.sensors, 20);
}

TEST(Sim, SeedsWithEveryFaultHoldThePromise) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        Options o;
        o.seed = seed;
        Judge(o);
    }
}

} // namespace
