// provision's log kept in step with its file, in the process: logs as people and mishaps leave
// them taken in under the lock, lines cut short told and marked, this run's lines written in the
// file's own form and written again into a file saved over without them. What needs processes
// (two stations, a lock held, a signal) is in ProvisionTest.cpp.

#include "ProvisionLog.h"
#include "Kit.h"
#include "SharedFile.h"
#include "SystemClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace tarvik::provision;
using namespace tarvik::record;
using tarvik::kit::ReadFile;
using tarvik::kit::TempDir;
using tarvik::kit::WriteFile;

namespace {

// The real file and clock of this PC, under the log.
struct OnThisPc {
    static std::string Reason(int e) { return std::strerror(e); }
    SharedFile file{Reason}, journal{Reason};
    SystemClock clock{[] { return false; }};
};
class Log : private OnThisPc, public ProvisionLog {
  public:
    explicit Log(const std::string& path) : ProvisionLog(path, file, journal, clock) {}
};

const std::string kOldH = "time,port,found,written,result,detail\r\n";
const std::string kH = "time,port,found,written,result,detail,reservation\r\n";

// Each address of `list` as the ledger has it: "+" given, "?" in doubt, "." free.
std::string States(const ProvisionLog& log, const std::string& list) {
    std::string states;
    for (char a : list)
        states += log.Ledger().Given(a) ? '+' : log.Ledger().InDoubt(a) ? '?' : '.';
    return states;
}

std::string Joined(const std::vector<std::string>& notes) {
    std::string all;
    for (const auto& n : notes)
        all += n + "\n";
    return all;
}

// Lines whose fields end with `mark` (a reservation's), however many empty fields follow it up
// to the header's width, whichever the separator and the line end.
std::size_t Ending(const std::string& text, const std::string& mark) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += mark.size()) {
        if (at == 0 || (text[at - 1] != ',' && text[at - 1] != ';')) continue;
        const std::size_t end = text.find_first_not_of(",;", at + mark.size());
        if (end != std::string::npos && (text[end] == '\r' || text[end] == '\n')) ++n;
    }
    return n;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

TEST(ProvisionLog, LogsAsPeopleAndMishapsLeaveThemAreTakenInAndStayReadable) {
    struct Case {
        const char* what;
        std::string log, list, states, told, added;
    } cases[] = {
        {"cut short by a crash or a full disk: its address is in doubt",
         kOldH + "2026-12-01T10:00:00Z,COM3,0,1,verified,\r\n2026-12-01T10:00:05Z,COM3,0,2,wri",
         "123", "+?.",
         "log.csv: line 3 was cut short (a crash, a kill or a full disk); 2 is in doubt and is "
         "not given again\n",
         ",COM9,,2,torn,the line before was cut short\r\n"},
        {"cut short before its address",
         kOldH + "2026-12-01T10:00:00Z,COM3,0,1,verified,\r\n2026-12-01T10:00:05Z,CO", "123", "+..",
         "log.csv: line 3 was cut short (a crash, a kill or a full disk)\n",
         ",COM9,,,torn,the line before was cut short\r\n"},
        {"a new file's header cut short by a full disk, and the mark after it in turn",
         "\xEF\xBB\xBFtime,port,found,wri\r\n2026-12-01T10:00:05Z,COM3,,,torn,the line bef", "12",
         "..", "", ""},
        {"a new file cut short by a full disk inside its byte order mark, and the mark after it",
         "\xEF\r\n2026-12-01T10:00:05Z,COM3,,,torn,the line bef", "12", "..", "", ""},
        {"a whole last line without its end", kOldH + "2026-12-01T10:00:00Z,COM3,0,1,verified,",
         "123", "+..", "", ""},
        {"saved again in Windows-1251 by a spreadsheet, with a verified \xDF",
         kOldH + "01.12.2026 10:00,COM3,0,\xDF,verified,\r\n", "\xDF\xE0", "+.", "", ""},
        {"UTF-8 with a byte-order mark, LF line ends, quoted fields, semicolons",
         "\xEF\xBB\xBFtime;port;found;written;result;detail\n\"2026-12-01\";\"COM3\";\"0\";\"A\";"
         "\"verified\";\"\"\n;;;;;\n\n",
         "AB", "+.", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("log.csv");
        WriteFile(path, c.log);
        std::string reservation;
        {
            Log log(path);
            log.Open();
            {
                ProvisionLog::Locked lock(log);
                EXPECT_EQ(States(log, c.list), c.states);
                const std::string told = Joined(log.TakeNotes());
                EXPECT_EQ(told.empty(), c.told.empty()) << told;
                EXPECT_NE(told.find(c.told), std::string::npos) << told;
                // what is next on the list is reserved, in the file's own form
                const char next = c.list[c.states.find('.')];
                reservation = log.Reserve("COM9", '0', next);
            }
        }
        const std::string after = ReadFile(path);
        EXPECT_EQ(after.substr(0, c.log.size()), c.log);
        if (!c.added.empty()) {
            EXPECT_EQ(Count(after, c.added), 1u) << after;
        }
        EXPECT_EQ(Ending(after, reservation), 1u)
            << after;
        // a later run finds everything as it was, and the reservation in doubt
        Log again(path);
        again.Open();
        ProvisionLog::Locked lock(again);
        std::string states = c.states;
        states[c.states.find('.')] = '?';
        EXPECT_EQ(States(again, c.list), states);
        EXPECT_EQ(Joined(again.TakeNotes()), "");
        EXPECT_EQ(ReadFile(path), after);
    }
}

// Between two lines of a run, the file at the path is replaced or rewritten without them: the
// next lock finds the file at the path, and writes this run's lines into it again, once.
TEST(ProvisionLog, AFileSavedOverWithoutThisRunsLinesGetsThemAgain) {
    struct Case {
        const char* what;
        void (*act)(const std::string& path);
    } cases[] = {
        {"saved over by a spreadsheet without the new lines",
         [](const std::string& p) {
             WriteFile(p + ".new", kOldH);
             ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
         }},
        {"emptied in place", [](const std::string& p) { WriteFile(p, ""); }},
        {"moved away and a new one started",
         [](const std::string& p) {
             ASSERT_EQ(std::rename(p.c_str(), (p + ".old").c_str()), 0);
             WriteFile(p, kOldH);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("log.csv");
        Log log(path);
        log.Open();
        std::string first, second, time;
        {
            ProvisionLog::Locked lock(log);
            first = log.Reserve("COM9", '0', '1');
            time = log.Conclude(first, "COM9", '0', '1', kVerified, "");
            second = log.Reserve("COM9", '0', '2');
        }
        // (the time the run prints with the outcome is the one on its line)
        EXPECT_EQ(Count(ReadFile(path), time + ",COM9,0,1,verified,," + first + ",,\r\n"), 1u);
        c.act(path);
        {
            ProvisionLog::Locked lock(log);
            EXPECT_EQ(States(log, "123"), "+?.");
        }
        const std::string after = ReadFile(path);
        EXPECT_EQ(Ending(after, first), 2u) << after;
        EXPECT_EQ(Ending(after, second), 1u) << after;
        Log again(path);
        again.Open();
        ProvisionLog::Locked lock(again);
        EXPECT_EQ(States(again, "123"), "+?.");
    }
}

// A line cut short at the end (a station killed as it wrote), then taken out by a save that
// left the lines before it as they were: the next line goes where the file ends now, not where
// the cut line did (which left a hole of zeros in the file, seen in the simulator, seed
// 16031021).
TEST(ProvisionLog, ALineCutShortThatASaveTookOutLeavesNoHole) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    const std::string whole = kH + "2026-12-01T10:00:00Z,COM3,0,1,verified,,0123456789ab-1\r\n";
    WriteFile(path, whole + "2026-12-01T10:00:05Z,COM3,0,2,wri");
    Log log(path);
    log.Open();
    { ProvisionLog::Locked lock(log); }
    WriteFile(path, whole);
    std::string mark;
    {
        ProvisionLog::Locked lock(log);
        mark = log.Reserve("COM9", '0', '3');
    }
    const std::string after = ReadFile(path);
    EXPECT_EQ(after.find('\0'), std::string::npos) << after;
    EXPECT_EQ(after.substr(0, whole.size()), whole);
    EXPECT_EQ(Ending(after, mark), 1u) << after;
}

// What people and programs do to a log while stations run, or after they ended: an older copy
// saved over it, an older version checked out, logrotate's copytruncate.
struct Rewrite {
    const char* what;
    void (*act)(const std::string& path, const std::string& older);
    bool loses;
};
const Rewrite kRewrites[] = {
    {"an older copy saved over it (a spreadsheet open since the morning)",
     [](const std::string& p, const std::string& old) {
         WriteFile(p + ".new", old);
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
     },
     true},
    {"an older version checked out in place (git)",
     [](const std::string& p, const std::string& old) { WriteFile(p, old); }, true},
    {"copied away and emptied (logrotate's copytruncate)",
     [](const std::string& p, const std::string&) {
         WriteFile(p + ".1", ReadFile(p));
         WriteFile(p, "");
     },
     true},
    {"the same text saved again in place",
     [](const std::string& p, const std::string&) { WriteFile(p, ReadFile(p)); }, false},
};

// Lines with reservation marks, whoever wrote them, are kept by every station that read them and
// by the journal beside the log: a rewrite that loses them from the log loses nothing of the
// record, whether the stations that wrote or read them still run or not, and they are written
// into the log again.
TEST(ProvisionLog, NoRewriteOfTheLogMakesTheRecordForgetALine) {
    const std::string older =
        kH + "t,COM4,0,3,writing,,0123456789ab-1\r\nt,COM4,0,3,failed,no,0123456789ab-1\r\n";
    const std::string whole =
        older + "t,COM4,0,1,writing,,0123456789ab-2\r\nt,COM4,0,1,verified,,0123456789ab-2\r\n" +
        "t,COM4,0,2,writing,,0123456789ab-3\r\n";
    // The station that read the lines goes on looking, is asleep (a PC suspended, a process
    // stopped), or has ended (killed, or done) when the log is rewritten.
    enum Reader { kRunning, kAsleep, kEnded };
    for (const Reader reader : {kRunning, kAsleep, kEnded})
        for (const auto& c : kRewrites) {
            SCOPED_TRACE(std::string(c.what) + ", the station that read it " +
                         (reader == kRunning  ? "running"
                          : reader == kAsleep ? "asleep"
                                              : "ended"));
            TempDir dir;
            const std::string path = dir.File("log.csv");
            WriteFile(path, whole);
            std::optional<Log> log(std::in_place, path);
            log->Open();
            {
                ProvisionLog::Locked lock(*log);
                ASSERT_EQ(States(*log, "1234"), "+?..");
                // and a reservation of its own, its outcome never written
                log->Reserve("COM9", '0', '3');
            }
            if (reader == kEnded) log.reset();
            c.act(path, older);
            if (reader == kRunning) {
                ProvisionLog::Locked lock(*log);
                EXPECT_EQ(States(*log, "1234"), "+??.");
                const std::string told = Joined(log->TakeNotes());
                EXPECT_EQ(told.find("were missing from the file") != std::string::npos, c.loses)
                    << told;
            }
            Log later(path);
            later.Open();
            {
                ProvisionLog::Locked lock(later);
                EXPECT_EQ(States(later, "1234"), "+??.");
            }
            // (the log holds every line again, each once)
            const std::string after = ReadFile(path);
            EXPECT_EQ(Ending(after, "0123456789ab-2"), 2u) << after;
            EXPECT_EQ(Ending(after, "0123456789ab-3"), 1u) << after;
        }
}

// A log from before the journal: its first station writes every marked line into a new journal,
// a batch at a time (memory for a batch, not for the log), each line once, and the next station
// finds nothing missing.
TEST(ProvisionLog, ALogOlderThanItsJournalGivesTheJournalEveryMarkedLineOnce) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    std::string text = kH;
    const int kLines = 25001;
    for (int i = 0; i < kLines; ++i)
        text += "t,COM4,0," + std::string(1, static_cast<char>('A' + i % 26)) + "," +
                (i < 26 ? "verified" : "failed") + ",,0123456789ab-" + std::to_string(i) + "\r\n";
    WriteFile(path, text);
    {
        Log first(path);
        first.Open();
        ProvisionLog::Locked lock(first);
        EXPECT_EQ(States(first, "AZa"), "++.");
    }
    const std::string journal = ReadFile(JournalPath(path));
    EXPECT_EQ(Count(journal, "\r\n"), static_cast<std::size_t>(kLines) + 1);
    for (const int i : {0, 9999, 10000, 19999, 20000, kLines - 1})
        EXPECT_EQ(Ending(journal, "0123456789ab-" + std::to_string(i)), 1u) << i;
    Log next(path);
    next.Open();
    ProvisionLog::Locked lock(next);
    EXPECT_EQ(Joined(next.TakeNotes()), "");
    EXPECT_EQ(ReadFile(JournalPath(path)), journal);
    EXPECT_EQ(ReadFile(path), text);
}

// Two stations run; an older copy is saved over the log and the journal is deleted, so that
// neither file holds the other station's lines. The one that looks first writes them back whole,
// as it does its own, and names nothing in doubt that was not; the other finds them there and
// writes none twice; and a reservation written back that its station then concludes unwritten
// leaves its address free.
TEST(ProvisionLog, LinesBothFilesLostAreWrittenBackByWhicheverStationLooksFirst) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    const std::string older = kH + "t,COM4,0,3,writing,,0123456789ab-1\r\n";
    WriteFile(path, older);
    Log mine(path), theirs(path);
    mine.Open();
    theirs.Open();
    std::string verified, open;
    {
        ProvisionLog::Locked lock(theirs);
        verified = theirs.Reserve("COM8", '0', '1');
        theirs.Conclude(verified, "COM8", '0', '1', kVerified, "");
        open = theirs.Reserve("COM8", '0', '2');
    }
    {
        ProvisionLog::Locked lock(mine);
        ASSERT_EQ(States(mine, "1234"), "+??.");
    }
    WriteFile(path + ".new", older);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_EQ(std::remove(JournalPath(path).c_str()), 0);
    {
        ProvisionLog::Locked lock(mine);
        EXPECT_EQ(States(mine, "1234"), "+??.");
        const std::string told = Joined(mine.TakeNotes());
        EXPECT_EQ(told.find("are gone from the file"), std::string::npos) << told;
    }
    {
        ProvisionLog::Locked lock(theirs);
        EXPECT_EQ(States(theirs, "1234"), "+??.");
        theirs.Conclude(open, "COM8", '0', '2', kFailed, "no answer");
    }
    {
        ProvisionLog::Locked lock(mine);
        EXPECT_EQ(States(mine, "1234"), "+.?.");
    }
    for (const std::string& file : {path, JournalPath(path)}) {
        const std::string after = ReadFile(file);
        EXPECT_EQ(after.find(",torn,"), std::string::npos) << after;
        EXPECT_EQ(Ending(after, verified), 2u) << after;
        EXPECT_EQ(Ending(after, open), 2u) << after;
    }
}

// Lines without a mark (a log older than the marks) cannot be told apart when they come back:
// what a station read of them stays taken (in doubt) when the file loses them, and the file says
// so for every station that reads it later.
TEST(ProvisionLog, UnmarkedLinesLostFromTheFileLeaveTheirAddressesInDoubt) {
    const std::string older = kOldH + "t,COM4,0,3,writing,\r\nt,COM4,0,3,failed,no\r\n";
    const std::string whole =
        older + "t,COM4,0,1,writing,\r\nt,COM4,0,1,verified,\r\n" + "t,COM4,0,2,writing,\r\n";
    for (const auto& c : kRewrites) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("log.csv");
        WriteFile(path, whole);
        Log log(path);
        log.Open();
        {
            ProvisionLog::Locked lock(log);
            ASSERT_EQ(States(log, "1234"), "+?..");
        }
        c.act(path, older);
        {
            ProvisionLog::Locked lock(log);
            EXPECT_EQ(States(log, "1234"), c.loses ? "??.." : "+?..");
            const std::string told = Joined(log.TakeNotes());
            EXPECT_EQ(told.find("the lines about 1 2 are gone from the file") != std::string::npos,
                      c.loses)
                << told;
        }
        Log later(path);
        later.Open();
        ProvisionLog::Locked lock(later);
        EXPECT_EQ(States(later, "1234"), c.loses ? "??.." : "+?..") << ReadFile(path);
    }
}

// A log in Windows-1251 with semicolons, as a Russian spreadsheet saves it, rewritten without
// the lines about А while a station runs: what the station writes into it then (its torn line,
// its next reservation) is in the log's own form, whatever the new text shows of it, and its
// torn line, read back in that form, is its own and is written once.
TEST(ProvisionLog, ALogRewrittenKeepsItsFormAndTheStationsOwnLinesAreWrittenOnce) {
    const std::string header = "time;port;found;written;result;detail\r\n";
    const std::string older = header + "t;COM4;0;\xDF;verified;\r\n";
    const std::string whole = older + "t;COM4;0;\xC0;writing;\r\nt;COM4;0;\xC0;verified;\r\n";
    const struct {
        const char* what;
        std::string text; // what the file at the path holds then
    } cases[] = {
        {"an older copy saved over it", older},
        {"an older copy that holds nothing but ASCII", header},
        {"emptied (logrotate's copytruncate)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("log.csv");
        WriteFile(path, whole);
        Log log(path);
        log.Open();
        {
            ProvisionLog::Locked lock(log);
            ASSERT_EQ(States(log, "\xC0\xC1"), "+.");
        }
        WriteFile(path + ".new", c.text);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        std::string mark;
        for (int look = 0; look < 4; ++look) {
            ProvisionLog::Locked lock(log);
            EXPECT_EQ(States(log, "\xC0\xC1"), look < 3 ? "?." : "??");
            if (look == 2) mark = log.Reserve("COM9", '0', '\xC1');
        }
        const std::string after = ReadFile(path);
        EXPECT_EQ(after.substr(0, c.text.size()), c.text);
        EXPECT_EQ(Count(after, ";;\xC0;torn;\"the lines about \xC0 were lost"), 1u) << after;
        EXPECT_EQ(Count(after, ";COM9;0;\xC1;writing;;" + mark), 1u) << after;
        EXPECT_EQ(after.find("\xD0"), std::string::npos) << "UTF-8 in the log: " << after;
        // (and a new header, without a byte order mark, where the file had none)
        EXPECT_TRUE(after.starts_with("time;port;found;written;result;detail")) << after;
    }
}

// A station holds the lock of the log, and the log is replaced (saved over by a program that
// takes no lock): another station locks the new file and reserves an address the first one
// then reserves too. The first finds its line's file replaced, puts the line into the new one,
// and reads the other's there: its reservation is void, and its sensor is not written.
TEST(ProvisionLog, TwoStationsHoldingTheLocksOfAnOldAndANewFileDoNotReserveOneAddress) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    Log first(path), second(path);
    first.Open();
    second.Open();
    ProvisionLog::Locked old(first);
    WriteFile(path + ".new", ReadFile(path));
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    std::string theirs;
    {
        ProvisionLog::Locked now(second);
        theirs = second.Reserve("COM8", '0', '1');
    }
    EXPECT_EQ(first.Reserve("COM9", '0', '1'), "");
    EXPECT_EQ(States(first, "12"), "?.");
    const std::string record = ReadFile(path);
    EXPECT_NE(record.find(",1,failed,not written: another station reserved 1 at the same moment"),
              std::string::npos)
        << record;
    // the other goes on with it
    second.Conclude(theirs, "COM8", '0', '1', kVerified, "");
    Log later(path);
    later.Open();
    ProvisionLog::Locked lock(later);
    EXPECT_EQ(States(later, "12"), "+.");
}

TEST(ProvisionLog, ARecordThatSaysOneAddressWasVerifiedTwiceGivesNothing) {
    TempDir dir;
    const std::string path = dir.File("log.csv");
    // Ж and Я saved in a code page that has neither
    WriteFile(path, kOldH + "t,COM4,0,?,writing,,x-1\r\nt,COM4,0,?,verified,,x-1\r\n" +
                        "t,COM4,0,?,writing,,x-2\r\nt,COM4,0,?,verified,,x-2\r\n");
    Log log(path);
    log.Open();
    try {
        ProvisionLog::Locked lock(log);
        ADD_FAILURE() << "taken for a record";
    } catch (const LogError& e) {
        EXPECT_NE(e.message.find("line 3 and line 5 both say ? was verified"), std::string::npos)
            << e.message;
    }
}

} // namespace
