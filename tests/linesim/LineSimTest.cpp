// The byte-level simulated line on fixed seeds: each run judged by its checker (a verdict is
// what the sensors hold, every call ends, no wait spins). A failure prints the run's line and
// its history, which `tarvik-linesim --replay SEED` prints again.

#include "LineSim.h"

#include <gtest/gtest.h>

namespace {

void Judge(std::uint64_t seed) {
    tarvik::linesim::Options o;
    o.seed = seed;
    const auto r = tarvik::linesim::Run(o);
    if (r.ok) return;
    o.trace = true;
    const auto replayed = tarvik::linesim::Run(o);
    ADD_FAILURE() << "seed " << seed << ": " << r.failure << "\n"
                  << r.exchange << "\n"
                  << replayed.history.substr(
                         replayed.history.size() > 20000 ? replayed.history.size() - 20000 : 0);
}

TEST(LineSim, TheSameSeedRunsTheSameHistory) {
    tarvik::linesim::Options o;
    o.seed = 11;
    o.trace = true;
    const auto a = tarvik::linesim::Run(o), b = tarvik::linesim::Run(o);
    EXPECT_EQ(a.history, b.history);
    EXPECT_FALSE(a.history.empty());
}

TEST(LineSim, EveryVerdictIsWhatTheSensorsHoldAndEveryCallEnds) {
    for (std::uint64_t seed = 1; seed <= 25000; ++seed)
        Judge(seed);
}

} // namespace
