// What a station does about each trouble with its files, step by step on a clock of the test's
// own: how long each is waited for, what is told and how often, and where the run stops.

#include "Recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvik::provision;
using namespace std::chrono_literals;

namespace {

// An episode answered call by call, the clock moved by every wait the steps ask for.
struct Episodes {
    Limits limits;
    Episode e{"log.csv.journal", "log.csv", Trouble::kReady};
    Clock::Time now{};
    std::vector<std::string> told;

    Next On(Answer answer, bool interrupted = false) {
        Next next = Step(limits, e, answer, now, interrupted);
        now += next.wait;
        if (!next.tell.empty()) told.push_back(next.tell);
        if (next.act == Act::kSleep) next = Step(limits, e, {Call::kSlept}, now, interrupted);
        return next;
    }
    // The lock tried until the steps say otherwise, asking who holds it when they want to know.
    Next Locked(long holder, int tries) {
        Next next;
        for (int i = 0; i < tries; ++i) {
            Answer a{Call::kLock};
            a.holder = e.askHolder ? holder : 0;
            next = On(a);
            if (next.act != Act::kCallAgain && next.act != Act::kLookAtPath) return next;
        }
        return next;
    }
    Ms Since() const { return std::chrono::duration_cast<Ms>(now - Clock::Time{}); }
};

const FileStatus kOk{};
FileStatus Error(FileError kind) {
    return {kind, 5};
}

TEST(Recovery, ALockWhoseHolderNoOneNamesIsWaitedForTwoMinutesAndTheRunStopsSayingWhy) {
    Episodes s;
    const Next next = s.Locked(0, 1000000);
    EXPECT_EQ(next.act, Act::kFail);
    EXPECT_EQ(next.why, LogWhy::kUnnamedHolder);
    EXPECT_GE(s.Since(), 120s);
    EXPECT_LT(s.Since(), 121s);
    EXPECT_NE(next.failure.find("held by another station for 120 s"), std::string::npos);
    // told once, after two seconds of waiting
    ASSERT_EQ(s.told.size(), 1u);
    EXPECT_EQ(s.told[0], "the log log.csv is held by another station; waiting for it to let go. "
                         "Ctrl+C ends.");
}

TEST(Recovery, ALockHeldByAProcessThisPcNamesIsWaitedForAsLongAsItTakes) {
    Episodes s;
    int looks = 0;
    for (int i = 0; i < 20000; ++i) { // (over 16 minutes)
        Answer a{Call::kLock};
        a.holder = s.e.askHolder ? 4711 : 0;
        const Next next = s.On(a);
        ASSERT_TRUE(next.act == Act::kCallAgain || next.act == Act::kLookAtPath);
        looks += next.act == Act::kLookAtPath;
    }
    ASSERT_EQ(s.told.size(), 1u);
    EXPECT_NE(s.told[0].find("(process 4711 on this PC)"), std::string::npos);
    // the path looked at each second meanwhile: a save over the file ends the wait for it
    EXPECT_NEAR(looks, std::chrono::duration_cast<std::chrono::seconds>(s.Since()).count(), 1);
    Answer taken{Call::kLock};
    taken.taken = true;
    EXPECT_EQ(s.On(taken).act, Act::kGoOn);
}

TEST(Recovery, CtrlCEndsEveryWaitThatLastsAsLongAsItTakes) {
    const std::vector<Answer> waits = {{Call::kLock}, {Call::kOpen, Error(FileError::kHeld)}};
    for (const Answer& a : waits) {
        Episodes s;
        EXPECT_EQ(s.On(a, true).act, Act::kStop);
    }
    // A server away is not waited for then: the run ends with the call's own error, which says
    // what is in doubt.
    Episodes s;
    const Next away = s.On({Call::kOther, Error(FileError::kAway)}, true);
    EXPECT_EQ(away.act, Act::kFail);
    EXPECT_TRUE(away.failure.empty());
}

TEST(Recovery, EachWaitIsToldOnceAnEpisode) {
    struct Case {
        Answer answer;
        Ms pause;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{Call::kOpen, Error(FileError::kHeld)}, 100ms, "is open in another program"},
        {{Call::kOpen, Error(FileError::kAway)}, 1000ms, "cannot be reached"},
        {{Call::kOther, Error(FileError::kAway)}, 1000ms, "cannot be reached"},
    };
    for (const Case& c : cases) {
        Episodes s;
        for (int i = 0; i < 50; ++i) {
            const Next next = s.On(c.answer);
            ASSERT_EQ(next.act, Act::kCallAgain);
            EXPECT_EQ(next.wait, c.pause);
        }
        ASSERT_EQ(s.told.size(), 1u) << c.told;
        EXPECT_NE(s.told[0].find(c.told), std::string::npos) << s.told[0];
        EXPECT_EQ(s.On({c.answer.call, kOk}).act, Act::kGoOn);
    }
}

TEST(Recovery, AFileLostIsOpenedAgainSixteenTimesAfterPausesThatGrowToASecond) {
    Episodes s;
    std::vector<long long> pauses;
    Next next;
    while ((next = s.On({Call::kOther, Error(FileError::kHandleLost)})).act == Act::kCallAgain)
        pauses.push_back(next.wait.count());
    EXPECT_EQ(next.act, Act::kFail);
    EXPECT_EQ(pauses.size(), 16u);
    EXPECT_EQ(std::vector<long long>(pauses.begin(), pauses.begin() + 6),
              (std::vector<long long>{100, 200, 400, 800, 1000, 1000}));
    EXPECT_TRUE(s.told.empty()); // (a note for the technician, said by the log)
}

TEST(Recovery, ALogsPathThatNamesNothingIsWaitedForTwoSecondsAJournalsIsMadeAgain) {
    Answer nothing{Call::kLookLog};
    nothing.names = LogFile::PathNames::kNothing;
    Episodes s;
    Next next;
    while ((next = s.On(nothing)).act == Act::kCallAgain) {
    }
    EXPECT_EQ(next.why, LogWhy::kGone);
    EXPECT_EQ(s.Since(), 2000ms);
    ASSERT_EQ(s.told.size(), 1u);
    EXPECT_NE(s.told[0].find("is not at its path"), std::string::npos);

    // back within the moment: the wait ends
    Episodes back;
    back.On(nothing);
    EXPECT_EQ(back.On({Call::kLookLog}).act, Act::kGoOn);

    Answer journal{Call::kLookFile};
    journal.names = LogFile::PathNames::kNothing;
    EXPECT_EQ(Episodes{}.On(journal).act, Act::kOpenAgain);
    // and after a loss the log opened again may name nothing for the same moment
    Episodes again;
    EXPECT_EQ(again.On({Call::kOpenLog, Error(FileError::kNotFound)}).act, Act::kCallAgain);
}

TEST(Recovery, AFileReplacedIsOpenedAgainEightTimesUnderOneLock) {
    Answer another{Call::kLookLog};
    another.names = LogFile::PathNames::kAnotherFile;
    Episodes s;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(s.On(another).act, Act::kOpenAgain);
        // (the file opened again is the one the path names, until it is replaced once more)
        ASSERT_EQ(s.On({Call::kLookLog}).act, Act::kGoOn);
    }
    const Next next = s.On(another);
    EXPECT_EQ(next.act, Act::kFail);
    EXPECT_EQ(next.why, LogWhy::kReplacedAgain);
    EXPECT_NE(next.failure.find("log.csv.journal is replaced again and again"), std::string::npos);
}

TEST(Recovery, AFileBeingWrittenIsReadOnceItsSizeIsQuietOrAfterFiveSeconds) {
    const auto waited = [](const std::vector<unsigned long long>& sizes) {
        Episodes s;
        s.e.trouble = Trouble::kRewritten;
        Answer a{Call::kSize};
        for (std::size_t i = 0;; ++i) {
            a.size = sizes[std::min(i, sizes.size() - 1)];
            if (s.On(a).act == Act::kGoOn) return s.Since();
        }
    };
    EXPECT_EQ(waited({10}), 300ms);
    EXPECT_EQ(waited({10, 20, 30, 30}), 500ms); // (quiet from its third look on)
    std::vector<unsigned long long> growing;
    for (unsigned long long n = 0; n < 1000; ++n)
        growing.push_back(n);
    EXPECT_EQ(waited(growing), 5000ms);
    // a size that cannot be had stops the run with the call's own words
    Episodes s;
    EXPECT_EQ(s.On({Call::kSize, Error(FileError::kOther)}).act, Act::kFail);
}

TEST(Recovery, AFullDiskStopsTheRunAtOnce) {
    for (const Call call : {Call::kOpen, Call::kOther}) {
        Episodes s;
        const Next next = s.On({call, Error(FileError::kNoSpace)});
        EXPECT_EQ(next.act, Act::kFail);
        EXPECT_EQ(s.e.trouble, Trouble::kFull);
        EXPECT_EQ(s.Since(), 0ms);
    }
}

} // namespace
