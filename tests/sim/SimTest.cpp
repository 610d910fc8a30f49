// The simulated line on fixed seeds: each run judged by the checker (no address on two sensors,
// none a sensor holds left free, no printed outcome missing from the record, no station stuck).
// A failure prints the seed's history, which `tests/sim/run --replay SEED` prints again.

#include "Sim.h"
#include "Reading.h"

#include <gtest/gtest.h>

using namespace tarvik::sim;

namespace {

void Judge(const Options& o) {
    const Result r = tarvik::sim::Run(o);
    if (r.ok) return;
    Options again = o;
    again.trace = true;
    const Result replayed = tarvik::sim::Run(again);
    ADD_FAILURE() << "seed " << o.seed << ": " << r.failure << "\n"
                  << (replayed.failure == r.failure
                          ? ""
                          : "(the replay differs: " + replayed.failure + ")\n")
                  << replayed.history.substr(
                         replayed.history.size() > 200000 ? replayed.history.size() - 200000 : 0);
}

// The checker's own reading of a record, on records as the stations and people leave them: it
// must hold an address taken wherever a line says a sensor may have it, and free it only as a
// release or a failed outcome says.
TEST(Checker, ReadsTheRecordApartFromTheStations) {
    const std::string h = "time,port,found,written,result,detail,reservation\r\n";
    const std::string m1 = "0123456789ab-1", m2 = "0123456789ab-2";
    const auto line = [](const std::string& a, const std::string& result, const std::string& mark) {
        return "2026-12-01T00:00:00Z,COM1,0," + a + "," + result + ",," + mark + "\r\n";
    };
    const auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (const char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"verified", h + line("A", "writing", m1) + line("A", "verified", m1), true},
        {"failed", h + line("A", "writing", m1) + line("A", "failed", m1), false},
        {"reserved, no outcome", h + line("A", "writing", m1), true},
        {"the outcome of another reservation",
         h + line("A", "writing", m1) + line("A", "failed", m2), true},
        {"unknown, then released", h + line("A", "unknown", m1) + line("A", "released", m1), false},
        {"unknown, a release of another mark",
         h + line("A", "unknown", m1) + line("A", "released", m2), true},
        {"sorted: the outcome first", h + line("A", "failed", m1) + line("A", "writing", m1),
         false},
        {"the last line cut short",
         h + line("A", "failed", m1) + "2026-12-01T00:00:00Z,COM1,0,A,wri", true},
        {"a mark cut short", h + line("A", "failed", m1) + line("A", "writing", "0123456789ab-"),
         true},
        {"an older log's writing",
         "time,port,found,written,result,detail\r\n2026,COM1,0,A,writing,\r\n", true},
        {"in UTF-16", utf16(h + line("A", "writing", m1)), true},
        {"with semicolons",
         "time;port;found;written;result;detail;reservation\r\n2026;COM1;0;A;writing;;" + m1 +
             "\r\n",
         true},
        {"Windows-1251", h + line("\xC0", "writing", m1), true},
    };
    for (const Case& c : cases) {
        Reading r;
        r.Add(c.bytes);
        EXPECT_EQ(r.Taken(c.bytes.find("\xC0") != std::string::npos ? '\xC0' : 'A'), c.taken)
            << c.what;
    }
    // UTF-8 names the same address as Windows-1251 does; a line in both files counts once
    Reading both;
    both.Add(h + line("\xD0\x90", "verified", m1));
    both.Add(h + line("\xD0\x90", "verified", m1));
    EXPECT_TRUE(both.Taken('\xC0'));
    EXPECT_EQ(both.Lines('\xC0', "verified"), 1);
}

// Ctrl+C while another program held the log against every open (a station starting then) once
// ended the station by an exception nothing caught.
TEST(Sim, CtrlCWhileAnotherProgramHoldsTheLogEndsTheStationInWords) {
    for (const std::uint64_t seed : {11021121u, 11021431u, 11022050u}) {
        Options o;
        o.seed = seed;
        Judge(o);
    }
}

// A release waiting for the lock while the station that reserved its address, asleep when the
// technician looked, woke, wrote the sensor and ended: the release freed an address a sensor
// held (swarm seed 13204810 in the world of its time; seeds 32004124 and 35020560 of releases
// among stations stopped and killed in today's).
TEST(Sim, AReleaseRefusesWhenTheReservingStationRanAsItBegan) {
    Options o;
    o.seed = 13204810;
    o.swarm = true;
    Judge(o);
    for (const std::uint64_t seed : {32004124u, 35020560u}) {
        Options r;
        r.seed = seed;
        r.faults = kRelease | kStop | kKill;
        Judge(r);
    }
}

// A release that could read the log only seconds after it began (its server away): a station had
// reserved the address meanwhile, written a sensor and failed, and the release freed what that
// sensor held (swarm seed 14313576 in the world of its time, 16800522 in today's).
TEST(Sim, AReleaseThatCouldNotReadTheLogAtOnceFreesNothing) {
    for (const std::uint64_t seed : {14313576u, 16800522u}) {
        Options o;
        o.seed = seed;
        o.swarm = true;
        Judge(o);
    }
}

// A Samba server keeps the lock of a session it lost for a while after a restart: the stations
// wait for it two minutes at most, then end saying so, and the line goes on once it is gone.
TEST(Sim, ALockKeptForALostSessionIsWaitedForTwoMinutesAtMost) {
    int ended = 0;
    // (seed 177's station waits out the two minutes)
    for (std::uint64_t seed = 171; seed <= 180; ++seed) {
        Options o;
        o.seed = seed;
        o.faults = kRestart | kKill | kStop;
        Judge(o);
        for (const auto& [why, n] : tarvik::sim::Run(o).endings)
            if (why.find("has been held by another station for 120 s") != std::string::npos)
                ended += n;
    }
    EXPECT_GT(ended, 0);
}

// A technician who pulls the sensor being written (told to by the screen of a station killed a
// moment before) and plugs the next while the PC sleeps between the write and its read-back:
// the read-back's "something else" was taken for a failed write, and the address written into
// the sensor pulled was given again (seed 7009803).
TEST(Sim, AReadBackThatWentOutLateIsNoFailure) {
    Options o;
    o.seed = 7009803;
    o.faults = kKill | kStop | kInterrupt;
    Judge(o);
}

// In the manner of SQLite's test file system: one run again and again, its Nth call on a file
// failing with each kind of failure the stations must survive, for every 499th N (a command
// sweeps every N: tarvik-sim --sweep 1).
TEST(Sim, EveryCallOnAFileMayFailOnce) {
    Options o;
    o.faults = 0;
    o.seconds = 60;
    const long long calls = tarvik::sim::Run(o).fileCalls;
    ASSERT_GT(calls, 5000);
    for (const int kind : FailuresToSweep())
        for (long long n = 1; n <= calls; n += 499) {
            Options one = o;
            one.failAt = n;
            one.failWith = kind;
            SCOPED_TRACE("--fail-at " + std::to_string(n) + " --fail-with " + std::to_string(kind));
            Judge(one);
        }
}

TEST(Sim, TheSameSeedRunsTheSameHistory) {
    Options o;
    o.seed = 7;
    o.trace = true;
    const Result a = tarvik::sim::Run(o), b = tarvik::sim::Run(o);
    EXPECT_EQ(a.history, b.history);
    EXPECT_GT(a.sensors, 20);
    EXPECT_GT(a.faults.size(), 5u);
}

struct Mix {
    const char* name;
    unsigned faults;
    std::uint64_t from, to;
    bool swarm = false;
    double every = 6.0; // seconds between faults, on average
};

void PrintTo(const Mix& m, std::ostream* os) {
    *os << m.name << " (seeds " << m.from << " to " << m.to << ")";
}

class Seeds : public testing::TestWithParam<Mix> {};

TEST_P(Seeds, HoldThePromise) {
    for (std::uint64_t seed = GetParam().from; seed <= GetParam().to; ++seed) {
        Options o;
        o.seed = seed;
        o.faults = GetParam().faults;
        o.swarm = GetParam().swarm;
        o.faultEvery = GetParam().every;
        Judge(o);
    }
}

constexpr unsigned kRewrites = kSaveOver | kSaveInPlace | kSort | kUtf16 | kCheckout | kTruncate;
constexpr unsigned kServer = kRestart | kCable | kDiskFull;

INSTANTIATE_TEST_SUITE_P(
    Line, Seeds,
    testing::Values(
        Mix{"EveryMishap", kAll, 1, 60}, Mix{"EveryMishapAgain", kAll, 61, 120},
        // people's programs on the log while its writers run, sleep, are killed or have ended
        Mix{"RewritesWhileStationsSleepOrDie", kRewrites | kKill | kStop | kInterrupt | kRelease, 1,
            60},
        Mix{"TheServersFaults", kServer | kKill | kStop | kPull | kTwo, 1, 60},
        // a Russian spreadsheet's saves among them, Cyrillic addresses given first
        Mix{"RussianSavesWhileStationsSleepOrDie", kRewrites | kCp1251 | kKill | kStop | kDiskFull,
            1, 60},
        // a technician's release drawn while the station that reserved the address sleeps
        // (stopped between its reservation and its write): the release must refuse
        Mix{"ReleasesWhileTheirStationsSleep", kRelease | kStop, 451, 550},
        // releases among full disks and kills: a torn line that a release made before it
        // settled grew the log by a line at every look (seeds 2, 7, 16, 26 and 31 did)
        Mix{"ReleasesAmongFullDisksAndKills", kRelease | kDiskFull | kKill, 1, 40},
        // a station stopped inside a call while it holds the lock of a log saved over since
        // (renamed onto its name): it wakes and writes on, while the others write the new file
        // and the journal (seed 1142 gave one address to two sensors, as a soak on Samba did)
        Mix{"SavesOverStationsAsleep", kUtf16 | kSaveOver | kStop, 1141, 1150, false, 2.0},
        // a new journal's header cut short by a full disk, and the mark after it (seed 2155
        // left a journal no station would read)
        Mix{"FullDisksAmongSavesAndSleeps", kUtf16 | kStop | kDiskFull | kKill | kCable | kSaveOver,
            2151, 2160, false, 2.0},
        // full disks on a UTF-16 log among restarts: a line end written twice kept a line cut
        // short from the mark after it, and no station read the log again (seeds 3017, 4001)
        Mix{"FullDisksOnAUnicodeLogAcrossRestarts",
            kUtf16 | kCable | kRestart | kStop | kKill | kDiskFull | kSaveOver, 3011, 3020, false,
            3.0},
        // each seed its own mix and rate
        Mix{"Swarm", kAll, 1, 60, true}),
    [](const testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

} // namespace
