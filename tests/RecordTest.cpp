// provision's log as text and as a ledger, in the process: logs as PCs and people leave them,
// read whole and a piece at a time; lines added in the file's own form and read back; what the
// lines say of an address, in every order.

#include "Ledger.h"
#include "LogFormat.h"
#include "UnitList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

using namespace tarvik::record;

namespace {

const std::string kH = "time,port,found,written,result,detail,reservation";
const std::string kOldH = "time,port,found,written,result,detail";
// A new log's header: the unit and the station after the reservation.
const std::string kNewH = kH + ",unit,station";

std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii)
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    return out;
}

// What a reader made of a log: each line it gave ("result address reservation", "-" for none),
// its form, the first foreign line and what followed the last line end.
struct Seen {
    std::string lines;
    std::size_t unit = 0;
    bool bigEndian = false;
    std::string lineEnd;
    char separator = 0;
    int foreign = 0;
    std::string tail;
    bool cp1251 = false;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << testing::PrintToString(s.lines) << ", unit " << s.unit
        << (s.bigEndian ? " BE" : "") << ", end " << testing::PrintToString(s.lineEnd) << ", sep '"
        << s.separator << "', foreign " << s.foreign << ", tail " << testing::PrintToString(s.tail)
        << (s.cp1251 ? ", Windows-1251" : "") << "}";
}

// Reads `file` as it would be read while it grows: `cuts` are the sizes it had when looked at.
Seen Read(const std::string& file, const std::vector<std::size_t>& cuts = {}) {
    LogReader reader;
    Seen seen;
    const auto each = [&](const LogLine& l) {
        seen.lines += std::string(l.result) + " " + (l.written ? std::string(1, *l.written) : "-") +
                      " " + (l.reservation.empty() ? "-" : std::string(l.reservation)) + "|";
    };
    std::vector<std::size_t> sizes = cuts;
    sizes.push_back(file.size());
    for (std::size_t size : sizes)
        reader.Feed(std::string_view(file).substr(reader.Taken(), size - reader.Taken()), each);
    seen.unit = reader.Form().unit;
    seen.bigEndian = reader.Form().bigEndian;
    seen.lineEnd = reader.Form().lineEnd;
    seen.separator = reader.Form().separator;
    seen.foreign = reader.ForeignLine();
    seen.tail = reader.Tail();
    seen.cp1251 = reader.Form().cp1251;
    return seen;
}

TEST(LogFormat, LogsAsPcsAndPeopleLeaveThemReadTheSameWholeAndAPieceAtATime) {
    struct Case {
        const char* what;
        std::string file;
        Seen seen;
    } cases[] = {
        {"this program's own",
         kH + "\r\nt,COM3,0,1,writing,,s-1\r\nt,COM3,0,1,verified,,s-1\r\n",
         {"writing 1 s-1|verified 1 s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"older, six columns, LF",
         kOldH + "\nt,COM3,0,2,writing,\nt,COM3,0,2,failed,x\n",
         {"writing 2 -|failed 2 -|", 1, false, "\n", ',', 0, ""}},
        {"CSV (Macintosh): CR alone",
         kH + "\rt,COM3,0,3,unknown,,s-1\r",
         {"unknown 3 s-1|", 1, false, "\r", ',', 0, ""}},
        {"UTF-8 with a byte order mark, semicolons, quotes, lines of empty cells",
         "\xEF\xBB\xBFtime;port;found;written;result;detail\n\"t\";\"COM;3\";\"0\";\"A\";"
         "\"verified\";\"say \"\"hi\"\"\"\n;;;;;\n\n \t\n",
         {"verified A -|", 1, false, "\n", ';', 0, ""}},
        {"Unicode Text of a spreadsheet: UTF-16 little-endian",
         Utf16(kH + "\r\nt,COM3,0,4,doubled,,s-2\r\n", false),
         {"doubled 4 s-2|", 2, false, "\r\n", ',', 0, ""}},
        {"UTF-16 big-endian",
         Utf16(kH + "\nt,COM3,0,4,verified,,s-2\n", true),
         {"verified 4 s-2|", 2, true, "\n", ',', 0, ""}},
        {"saved in Windows-1251: its address is the byte",
         kOldH + "\r\n01.12.2026 10:00,COM3,0,\xDF,verified,\r\n",
         {"verified \xDF -|", 1, false, "\r\n", ',', 0, "", true}},
        {"UTF-8: the address is the character's byte",
         kH + "\r\nt,COM3,0,\xD0\xAF,verified,\xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE,s-"
              "1\r\n",
         {"verified \xDF s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"the header quoted (Python's csv module, QUOTE_ALL)",
         "\"time\",\"port\",\"found\",\"written\",\"result\",\"detail\",\"reservation\"\r\n"
         "\"t\",\"COM3\",\"0\",\"1\",\"verified\",\"\",\"s-1\"\r\n",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"the header moved by a sort",
         "t,COM3,0,1,verified,,s-1\n" + kH + "\nt,COM3,0,2,failed,,s-2\n",
         {"verified 1 s-1|failed 2 s-2|", 1, false, "\n", ',', 0, ""}},
        {"the header and its byte order mark moved by a sort",
         "t,COM3,0,1,verified,,s-1\r\nt,COM3,0,2,failed,,s-2\r\n\xEF\xBB\xBF" + kH + "\r\n",
         {"verified 1 s-1|failed 2 s-2|", 1, false, "\r\n", ',', 0, ""}},
        {"the mark inside the header's first quote (read unaware of it, rewritten QUOTE_ALL)",
         "\"\xEF\xBB\xBFtime\",\"port\",\"found\",\"written\",\"result\",\"detail\","
         "\"reservation\"\r\n\"t\",\"COM3\",\"0\",\"1\",\"verified\",\"\",\"s-1\"\r\n",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"Excel's Unicode Text: UTF-16 and tabs",
         Utf16("time\tport\tfound\twritten\tresult\tdetail\treservation\r\n"
               "t\tCOM3\t0\t5\tverified\t\ts-1\r\n",
               false),
         {"verified 5 s-1|", 2, false, "\r\n", '\t', 0, ""}},
        {"UTF-16 with the mark of the UTF-8 it was made from",
         "\xFF\xFE" + Utf16(kH + "\r\nt,COM3,0,4,verified,,s-2\r\n", false),
         {"verified 4 s-2|", 2, false, "\r\n", ',', 0, ""}},
        {"a line of something else",
         kH + "\r\nhello\r\nt,COM3,0,1,verified,,s-1\r\n",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 2, ""}},
        {"a unit, its station left out by a spreadsheet",
         kNewH + "\r\nt,COM3,0,1,verified,,s-1,SN-1\r\n",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"ten fields",
         kNewH + "\r\nt,COM3,0,1,verified,,s-1,SN-1,L2,x\r\n",
         {"", 1, false, "\r\n", ',', 2, ""}},
        {"a result of no one's",
         kH + "\r\nt,COM3,0,1,given,,s-1\r\n",
         {"", 1, false, "\r\n", ',', 2, ""}},
        {"a line cut short, ended and marked by a later run",
         kH + "\r\nt,COM3,0,3,wri\r\nt,COM3,,3,torn,the line before was cut short\r\n",
         {"torn 3 -|", 1, false, "\r\n", ',', 0, ""}},
        {"a mark for a line cut short before its address",
         kH + "\r\nt,CO\r\nt,COM3,,,torn,the line before was cut short\r\n",
         {"torn - -|", 1, false, "\r\n", ',', 0, ""}},
        {"a line cut short, and the marks after it cut short in turn by a full disk (its address "
         "in doubt still)",
         kH + "\r\nt,COM3,0,3,wri\r\nt,\r\nt,COM3,,,to\r\nt,COM3,,,torn,the line before was cut "
              "short\r\n",
         {"torn 3 -|", 1, false, "\r\n", ',', 0, ""}},
        {"a line cut short, and a line end written twice before its mark (a full disk cut a "
         "UTF-16 one in its middle)",
         kH + "\r\nt,COM3,0,3,wri\r\n\r\nt,COM3,,3,torn,the line before was cut short\r\n",
         {"torn 3 -|", 1, false, "\r\n", ',', 0, ""}},
        {"a line cut short, and the mark after it cut short by a full disk too",
         kH + "\r\nt,COM3,0,1,verified,,s-1\r\nt,COM3,0,3,wri\r\nt,",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 3, "t,"}},
        {"a line of something else before a line cut short and marked",
         kH + "\r\nhello\r\nt,COM3,0,1,verified,,s-1\r\nt,CO\r\nt,COM3,,,torn,cut\r\n",
         {"verified 1 s-1|torn - -|", 1, false, "\r\n", ',', 2, ""}},
        {"cut short at the end",
         kH + "\r\nt,COM3,0,1,verified,,s-1\r\nt,COM3,0,2,wri",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 0, "t,COM3,0,2,wri"}},
        {"NULs a crash left at the end",
         kH + "\r\n" + std::string(4, '\0'),
         {"", 1, false, "\r\n", ',', 0, std::string(4, '\0')}},
        {"a line after a hole of zeros (a write past an end another program cut short)",
         kH + "\r\n" + std::string(4, '\0') + "t,COM3,0,1,verified,,s-1\r\n",
         {"verified 1 s-1|", 1, false, "\r\n", ',', 0, ""}},
        {"zeros inside a line",
         kH + "\r\nt,COM3,0,1,veri" + std::string(4, '\0') + "fied,,s-1\r\n",
         {"", 1, false, "\r\n", ',', 2, ""}},
        {"a quote left open",
         kH + "\r\nt,\"COM3,0,1,verified,,s-1\r\n",
         {"", 1, false, "\r\n", ',', 2, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.file), c.seen);
        // every size the file had when a station looked: one byte, then the rest
        for (std::size_t cut = 0; cut <= c.file.size(); ++cut)
            ASSERT_EQ(Read(c.file, {cut}), c.seen) << "looked at " << cut << " bytes";
        // and a byte at a time
        std::vector<std::size_t> all(c.file.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        EXPECT_EQ(Read(c.file, all), c.seen);
    }
}

TEST(LogFormat, LinesAreAddedInTheFilesOwnFormAndALastLineIsEndedFirst) {
    const Fields row = {"NOW", "COM9", "0", "1", "verified", "", "s-1"};
    struct Case {
        const char* what;
        std::string file, added;
    } cases[] = {
        {"nothing yet: a new log, UTF-8 with its mark", "",
         "\xEF\xBB\xBF" + kNewH + "\r\nNOW,COM9,0,1,verified,,s-1,,\r\n"},
        {"Windows-1251 stays so", kOldH + "\r\nt,COM3,0,\xDF,verified,\r\n",
         "NOW,COM9,0,1,verified,,s-1\r\n"},
        {"tabs", "time\tport\tfound\twritten\tresult\tdetail\n",
         "NOW\tCOM9\t0\t1\tverified\t\ts-1\n"},
        {"its line ends", kOldH + "\r", "NOW,COM9,0,1,verified,,s-1\r"},
        {"its separator", "time;port;found;written;result;detail\n",
         "NOW;COM9;0;1;verified;;s-1\n"},
        {"a whole last line without its end", kH + "\r\nt,COM3,0,2,verified,,s-2",
         "\r\nNOW,COM9,0,1,verified,,s-1\r\n"},
        {"a last line cut short: marked, on this run's port", kH + "\r\nt,COM3,0,2,wri",
         "\r\nNOW,COM9,,2,torn,the line before was cut short,\r\nNOW,COM9,0,1,verified,,s-1\r\n"},
        {"a last line cut short in its mark: marked", kH + "\r\nt,COM3,0,2,verified,,b3e9c1a2",
         "\r\nNOW,COM9,,2,torn,the line before was cut short,\r\nNOW,COM9,0,1,verified,,s-1\r\n"},
        {"lines cut short at the end, ended by a mark cut right after its line end: the mark "
         "names the address the first of them got to",
         kH + "\r\n2026-12-01T10:00:00Z,COM3,0,2,wri\r\n2026\r\n",
         "NOW,COM9,,2,torn,the line before was cut short,\r\nNOW,COM9,0,1,verified,,s-1\r\n"},
        {"UTF-16", Utf16(kH + "\r\n", false),
         Utf16("NOW,COM9,0,1,verified,,s-1\r\n", false).substr(2)},
        {"UTF-16 cut in the middle of a character", Utf16(kH + "\r\nt,COM3,0,1,veri", false) + "f",
         std::string(1, '\0') + Utf16("\r\nNOW,COM9,,1,torn,the line before was cut short,\r\n"
                                      "NOW,COM9,0,1,verified,,s-1\r\n",
                                      false)
                                    .substr(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogReader reader;
        reader.Feed(c.file, [](const LogLine&) {});
        EXPECT_EQ(reader.Taken() + reader.TailBytes(), c.file.size());
        EXPECT_EQ(testing::PrintToString(reader.Appending({row}, "NOW")),
                  testing::PrintToString(c.added));
    }
}

TEST(LogFormat, FieldsAreQuotedWhereTheyMustBeAndReadBackInEveryForm) {
    const std::vector<Fields> rows = {
        {"2026-12-17T06:00:00Z", "COM3", "0", "1", "writing", "", "ab12-1"},
        {"t", "/dev/serial/by-id/usb-FTDI,x;y", "\xD0\xAF", "\xD0\xB0", "failed",
         "read back \"\xD0\xAF\"; expected \xD0\xB0", "ab12-2"},
        {"t", "COM3", "0", "1", "verified", " spaces kept ", "ab12-1"},
        // an old line: no reservation
        {"t", "COM3", "0", "2", "unknown", "the sensor may hold 2"},
    };
    LogForm utf16;
    utf16.unit = 2;
    LogForm utf16be = utf16;
    utf16be.bigEndian = true;
    LogForm lf;
    lf.lineEnd = "\n";
    LogForm cr;
    cr.lineEnd = "\r";
    LogForm semicolons;
    semicolons.separator = ';';
    for (const LogForm& form : {LogForm{}, utf16, utf16be, lf, cr, semicolons}) {
        SCOPED_TRACE(testing::PrintToString(form.Start()));
        LogReader writer;
        std::string file = form.Start();
        writer.Feed(file, [](const LogLine&) {});
        file += writer.Appending(rows, "NOW");
        LogReader reader;
        std::vector<Fields> back;
        reader.Feed(file, [&](const LogLine&) { back.push_back(reader.LineFields()); });
        // (as wide as the header, their last fields empty)
        std::vector<Fields> wide = rows;
        for (Fields& f : wide)
            f.resize(9);
        EXPECT_EQ(back, wide);
        EXPECT_EQ(reader.ForeignLine(), 0);
        EXPECT_EQ(reader.Form().lineEnd, form.lineEnd);
        EXPECT_EQ(reader.Form().separator, form.separator);
    }
    // a line break in a field (a port named so) would end the line for every reader
    LogReader reader;
    EXPECT_EQ(reader.Appending({{"t", "a\r\nb", "0", "1", "writing", "", "m-1"}}, "NOW"),
              "\xEF\xBB\xBF" + kNewH + "\r\nt,a  b,0,1,writing,,m-1,,\r\n");
    // Windows-1251 in a Windows-1251 log: the address, and a port's letters where it has them
    LogReader cp1251;
    cp1251.Feed(kOldH + "\r\nt,COM3,0,\xDF,verified,\r\n", [](const LogLine&) {});
    EXPECT_EQ(cp1251.Appending(
                  {{"t", "\xD0\x9F\xE4\xB8\xAD", "0", "\xD0\xB0", "verified", "", "m"}}, "NOW"),
              "t,\xCF?,0,\xE0,verified,,m\r\n");
    // the same log read again from its start (rewritten): its code page stays while its text
    // does not tell one, and its whole form when it is empty
    const Fields a = {"t", "COM3", "0", "\xD0\x90", "verified", "", "m"};
    const struct {
        std::string text, added;
    } again[] = {
        {"", kNewH + "\r\nt,COM3,0,\xC0,verified,,m\r\n"},
        {kOldH + "\r\n", "t,COM3,0,\xC0,verified,,m\r\n"},
        {kOldH + "\r\nt,COM3,0,\xD0\xAF,verified,\r\n", "t,COM3,0,\xD0\x90,verified,,m\r\n"},
        {"\xEF\xBB\xBF" + kOldH + "\r\n", "t,COM3,0,\xD0\x90,verified,,m\r\n"},
    };
    for (const auto& c : again) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        LogReader reader(cp1251.Form());
        reader.Feed(c.text, [](const LogLine&) {});
        EXPECT_EQ(reader.Appending({a}, "NOW"), c.added);
    }
}

// Lines as "result address reservation" ("-": none).
LogLine Parsed(const std::string& text, int number = 0) {
    static std::deque<std::string> keep; // (the lines' views stay good)
    keep.push_back(text);
    std::string_view t = keep.back();
    const auto a = t.find(' '), b = t.rfind(' ');
    LogLine line;
    for (std::string_view r : {kWriting, kVerified, kFailed, kDoubled, kUnknown, kTorn, kReleased})
        if (t.substr(0, a) == r) line.result = r;
    if (t[a + 1] != '-') line.written = t[a + 1];
    if (t.substr(b + 1) != "-") line.reservation = t.substr(b + 1);
    line.number = number;
    return line;
}

TEST(Ledger, WhatTheLinesSayOfAnAddressInEveryOrder) {
    struct Case {
        std::vector<std::string> lines;
        std::string_view why; // of address 1
    } cases[] = {
        {{}, {}},
        {{"writing 1 ra"}, kWriting},
        {{"writing 1 ra", "verified 1 ra"}, kVerified},
        {{"writing 1 ra", "failed 1 ra"}, {}},
        {{"writing 1 ra", "doubled 1 ra"}, kDoubled},
        {{"writing 1 ra", "unknown 1 ra"}, kUnknown},
        {{"writing 1 ra", "failed 1 ra", "writing 1 rb"}, kWriting},
        {{"writing 1 ra", "failed 1 ra", "writing 1 rb", "failed 1 rb"}, {}},
        // an outcome whose reservation was cut out of the file
        {{"failed 1 ra"}, {}},
        // older logs: reservations and outcomes counted
        {{"writing 1 -", "failed 1 -"}, {}},
        {{"writing 1 -", "writing 1 -", "failed 1 -"}, kWriting},
        {{"torn 1 -"}, kTorn},
        {{"writing 1 ra", "unknown 1 ra", "torn 1 -", "writing 1 rb", "doubled 1 rb"}, kDoubled},
        // verified wins over everything said of it before or after
        {{"writing 1 ra", "verified 1 ra", "torn 1 -"}, kVerified},
        {{"writing 1 ra", "doubled 1 ra", "writing 1 rb", "verified 1 rb"}, kVerified},
        // lines of other addresses say nothing of this one
        {{"writing 2 ra", "torn - -", "writing 1 rb", "failed 1 rb"}, {}},
        // released by hand: each reservation it names, and the doubts without a mark
        {{"writing 1 ra", "released 1 ra"}, {}},
        {{"writing 1 ra", "doubled 1 ra", "released 1 ra"}, {}},
        {{"writing 1 ra", "unknown 1 ra", "torn 1 -", "released 1 ra"}, {}},
        {{"torn 1 -", "writing 1 -", "released 1 rz"}, {}},
        // a torn line with a mark: only a release of that mark
        {{"torn 1 ta"}, kTorn},
        {{"torn 1 ta", "released 1 rz"}, kTorn},
        {{"torn 1 ta", "writing 1 rb", "released 1 rb", "released 1 ta"}, {}},
        // a reservation the release does not name stays open, whatever the order
        {{"writing 1 ra", "released 1 ra", "writing 1 rb"}, kWriting},
        {{"writing 1 ra", "released 1 ra", "writing 1 rb", "doubled 1 rb"}, kDoubled},
        {{"writing 1 ra", "writing 1 rb", "unknown 1 rb", "released 1 ra"}, kUnknown},
        // and a release frees nothing verified
        {{"writing 1 ra", "verified 1 ra", "released 1 ra"}, kVerified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        std::vector<std::size_t> order(c.lines.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        do {
            Ledger ledger;
            for (std::size_t i : order)
                ledger.Apply(Parsed(c.lines[i]));
            ASSERT_EQ(ledger.Why('1'), c.why) << "in the order " << testing::PrintToString(order);
            EXPECT_EQ(ledger.Given('1'), c.why == kVerified);
            EXPECT_EQ(ledger.InDoubt('1'), !c.why.empty() && c.why != kVerified);
            EXPECT_EQ(ledger.Taken('1'), !c.why.empty());
        } while (std::next_permutation(order.begin(), order.end()));
    }
    Ledger ledger;
    ledger.CutShort('1');
    EXPECT_EQ(ledger.Why('1'), kTorn);
    ledger.Apply(Parsed("verified 1 ra"));
    EXPECT_TRUE(ledger.Given('1'));

    // what a release names: the reservations left open, in doubt or without an outcome
    Ledger open;
    for (const char* line :
         {"writing 2 ra", "failed 2 ra", "writing 2 rb", "writing 2 rc", "doubled 2 rc",
          "writing 2 rd", "unknown 2 rd", "released 2 rd", "torn 2 -"})
        open.Apply(Parsed(line));
    EXPECT_EQ(open.OpenReservations('2'), (std::vector<std::string>{"rb", "rc"}));
    EXPECT_TRUE(open.OpenReservations('3').empty());
}

// What a station read and the file lost since is not settled by a release made without knowing
// of it; the torn line the station then writes is, by its mark, and by nothing else: a release
// read before or after it that does not name it leaves it in doubt, and nothing names the
// address as lost again (else a torn line at every look, for ever).
TEST(Ledger, WhatTheFileLostIsSettledOnlyByAReleaseNamingItsTornLine) {
    for (const bool releasedFirst : {false, true}) {
        SCOPED_TRACE(releasedFirst ? "the older release read first" : "the older release after");
        Ledger ledger;
        if (releasedFirst) ledger.Apply(Parsed("released 2 rz"));
        ledger.Lose('2');
        if (!releasedFirst) ledger.Apply(Parsed("released 2 rz"));
        EXPECT_EQ(ledger.Why('2'), kLost);
        EXPECT_EQ(ledger.Lost(), "2");
        ledger.Apply(Parsed("torn 2 t1"));
        EXPECT_EQ(ledger.Lost(), "");
        EXPECT_EQ(ledger.Why('2'), kTorn);
        EXPECT_EQ(ledger.OpenReservations('2'), (std::vector<std::string>{"t1"}));
        ledger.Apply(Parsed("released 2 t1"));
        EXPECT_FALSE(ledger.Taken('2'));
        EXPECT_EQ(ledger.Lost(), "");
    }
    // (an address still taken is not lost: its lines are there)
    Ledger held;
    held.Apply(Parsed("writing 3 ra"));
    held.Lose('3');
    held.Apply(Parsed("failed 3 ra"));
    EXPECT_FALSE(held.Taken('3'));
}

// A station that read the file before it was rewritten knows which addresses were taken then;
// one of them that no line read since keeps taken is lost, in doubt.
TEST(Ledger, WhatWasReadOnceStaysTaken) {
    Ledger before;
    for (const char* line : {"verified 1 ra", "writing 2 rb", "writing 3 rc", "failed 3 rc"})
        before.Apply(Parsed(line));
    EXPECT_EQ(before.TakenAddresses(), "12");
    Ledger now;
    now.Keep(before);
    now.Apply(Parsed("writing 2 rb"));
    for (const char a : before.TakenAddresses())
        now.Lose(a);
    EXPECT_EQ(now.Why('1'), kLost);
    EXPECT_TRUE(now.InDoubt('1'));
    EXPECT_EQ(now.Why('2'), kWriting);
    EXPECT_FALSE(now.Taken('3'));
    EXPECT_EQ(now.Lost(), "1");
    now.Apply(Parsed("verified 1 ra"));
    EXPECT_TRUE(now.Given('1'));
    EXPECT_EQ(now.Lost(), "");
}

TEST(Ledger, AnAddressVerifiedUnderTwoReservationsIsNamedWithItsLines) {
    Ledger ledger;
    ledger.Apply(Parsed("verified 5 ra", 4));
    ledger.Apply(Parsed("verified 5 ra", 9)); // the same line twice: a copy, no contradiction
    ledger.Apply(Parsed("verified 6 -", 10));
    ledger.Apply(Parsed("verified 6 -", 11)); // older lines carry no mark to tell
    EXPECT_FALSE(ledger.Contradicted());
    ledger.Apply(Parsed("verified 5 rb", 7));
    ASSERT_TRUE(ledger.Contradicted());
    EXPECT_EQ(ledger.Contradicted()->address, '5');
    EXPECT_EQ(ledger.Contradicted()->first, 4);
    EXPECT_EQ(ledger.Contradicted()->second, 7);
    // in the file, numbered by the reader
    Ledger read;
    LogReader again;
    again.Feed(kH + "\r\nt,COM3,0,?,verified,,a-1\r\nt,COM3,0,1,verified,,a-2\r\n" +
                   "t,COM4,0,?,verified,,b-1\r\n",
               [&](const LogLine& l) { read.Apply(l); });
    ASSERT_TRUE(read.Contradicted());
    EXPECT_EQ(read.Contradicted()->first, 2);
    EXPECT_EQ(read.Contradicted()->second, 4);
}

// A line cut short in its last field (a kill or a full disk as it was written), ended by the
// next line appended, reads as a whole line with a mark of its own: no second reservation.
TEST(Ledger, ALineCutShortInItsMarkIsNoReservationOfItsOwn) {
    const std::string mark = ReservationMark(0x5d0f2a1c9e3bULL, 12);
    EXPECT_EQ(mark, "b3e9c1a2f0d5-12");
    for (std::size_t n = 1; n < mark.size(); ++n)
        EXPECT_EQ(CutMark(mark.substr(0, n)), n <= 13) << mark.substr(0, n);
    for (const char* other : {"", "x-1", "s-2", "b3e9c1a2f0d5-1", "0123456789abcdef"})
        EXPECT_FALSE(CutMark(other)) << other;
    // only a station's whole marks go from one file into the other
    EXPECT_TRUE(StationMark(mark));
    for (const char* other :
         {"x-1", "b3e9c1a2f0d5-", "b3e9c1a2f0d5", "b3e9c1a2f0d5-1x", "B3E9C1A2F0D5-1"})
        EXPECT_FALSE(StationMark(other)) << other;
    struct Case {
        const char* what;
        std::string lines;
        std::string_view why; // of address 5
        bool contradicted;
    } cases[] = {
        {"verified, and a copy cut in the count",
         "t,C,0,5,writing,,b3e9c1a2f0d5-12\r\nt,C,0,5,verified,,b3e9c1a2f0d5-12\r\n"
         "t,C,0,5,verified,,b3e9c1a2f0d5-1\r\n",
         kVerified, false},
        {"verified, and a copy cut in the hex digits",
         "t,C,0,5,verified,,b3e9c\r\nt,C,0,5,verified,,b3e9c1a2f0d5-12\r\n", kVerified, false},
        {"a reservation cut in its mark and nothing after it", "t,C,0,5,writing,,b3e9c1a2f0d5-\r\n",
         kTorn, false},
        {"failed, with a copy of the reservation cut short",
         "t,C,0,5,writing,,b3e9c1a2f0d5-12\r\nt,C,0,5,writing,,b3e9\r\n"
         "t,C,0,5,failed,no,b3e9c1a2f0d5-12\r\n",
         kTorn, false},
        {"two stations' marks",
         "t,C,0,5,verified,,b3e9c1a2f0d5-12\r\nt,C,0,5,verified,,0f9e8d7c6b5a-3\r\n", kVerified,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ledger ledger;
        LogReader reader;
        reader.Feed(kH + "\r\n" + c.lines, [&](const LogLine& l) { ledger.Apply(l); });
        EXPECT_EQ(ledger.Why('5'), c.why);
        EXPECT_EQ(ledger.Contradicted().has_value(), c.contradicted);
    }
}

} // namespace

// Which unit holds which address, as a log with units says it, in every order of its lines: the
// address a unit holds (verified or in doubt), else its last outcome; and the faults.
TEST(UnitList, WhatTheLinesSayOfEachUnitInEveryOrder) {
    // a line: time result address mark-number unit (marks of one station, 0123456789ab-N)
    struct Case {
        std::vector<std::string> lines;
        std::string rows; // "unit address result|", those in doubt first
        std::size_t faults = 0;
    } cases[] = {
        {{"1 writing 1 1 SN-1", "2 verified 1 1 SN-1"}, "SN-1 1 verified|"},
        {{"1 writing 1 1 SN-1", "2 failed 1 1 SN-1"}, "SN-1 1 failed|"},
        {{"1 writing 1 1 SN-1"}, "SN-1 1 writing|"},
        {{"1 writing 1 1 SN-1", "2 unknown 1 1 SN-1", "3 released 1 1 SN-1"}, "SN-1 1 released|"},
        // in doubt first, whatever its name
        {{"1 writing 1 1 SN-2", "2 verified 1 1 SN-2", "3 writing 2 2 SN-1", "4 doubled 2 2 SN-1"},
         "SN-1 2 doubled|SN-2 1 verified|"},
        // a failure and then the address it got
        {{"1 writing 1 1 SN-1", "2 failed 1 1 SN-1", "3 writing 2 2 SN-1", "4 verified 2 2 SN-1"},
         "SN-1 2 verified|"},
        // a unit with two addresses, and an address on two units, are faults
        {{"1 writing 1 1 SN-1", "2 verified 1 1 SN-1", "3 writing 2 2 SN-1", "4 verified 2 2 SN-1"},
         "SN-1 1 verified|SN-1 2 verified|",
         1},
        {{"1 writing 1 1 SN-1", "2 verified 1 1 SN-1", "3 writing 1 2 SN-2", "4 verified 1 2 SN-2"},
         "SN-1 1 verified|SN-2 1 verified|",
         1},
        // a unit is what a person reads: no-break spaces round it, a zero-width space or a
        // byte-order mark at its end are nothing of it (lines of a log from before)
        {{"1 writing 1 1 \xc2\xa0SN-1\xc2\xa0", "2 verified 1 1 \xc2\xa0SN-1\xc2\xa0",
          "3 writing 2 2 SN-1\xe2\x80\x8b\xef\xbb\xbf", "4 verified 2 2 SN-1"},
         "SN-1 1 verified|SN-1 2 verified|",
         1},
        // and "é" is one character to a person whether typed as one or as "e" and an accent
        {{"1 writing 1 1 SN-\xc3\xa9", "2 verified 1 1 SN-\xc3\xa9", "3 writing 2 2 SN-e\xcc\x81",
          "4 verified 2 2 SN-e\xcc\x81"},
         "SN-\xc3\xa9 1 verified|SN-\xc3\xa9 2 verified|",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        std::vector<std::size_t> order(c.lines.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        do {
            UnitList units;
            for (std::size_t i : order) {
                Fields f;
                std::string_view rest = c.lines[i];
                for (std::size_t at; (at = rest.find(' ')) != std::string_view::npos;
                     rest.remove_prefix(at + 1))
                    f.emplace_back(rest.substr(0, at));
                f.emplace_back(rest);
                // time, port, found, written, result, detail, reservation, unit, station
                const Fields line{"2026-12-18T10:00:0" + f[0], "COM3", "0",     f[2], f[1], "",
                                  "0123456789ab-" + f[3],      f[4],   "Line 2"};
                const auto read = LineOf(line);
                ASSERT_TRUE(read);
                units.Take(*read, line);
            }
            std::string rows;
            for (const UnitRow& r : units.Rows())
                rows += r.unit + " " + r.address + " " + r.result + "|";
            ASSERT_EQ(rows, c.rows) << "in the order " << testing::PrintToString(order);
            EXPECT_EQ(units.Faults().size(), c.faults);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(UnitList, AScanIsASerialNumberOnlyWhenTheLogCanHoldItAsItIs) {
    for (const std::string& ok :
         std::vector<std::string>{"SN-0100", "A b 1", "\xd0\x96\xd1\x83\xd0\xba-7",
                                  "\xe6\x97\xa5\xe6\x9c\xac-1", std::string(64, 'x')})
        EXPECT_EQ(UnitProblem(ok), "") << ok;
    for (const std::string& bad : std::vector<std::string>{"", "=1+2", "+1", "-1", "@SUM(1)",
                                                           "a\tb", "\x1b[31mX", "a\xc2\x85",
                                                           "\xe2\x80\xae"
                                                           "abc",
                                                           "\xff", std::string(65, 'x'),
                                                           "SN\xe2\x80\x8b"
                                                           "0011",
                                                           "SN\xc2\xa0"
                                                           "0011",
                                                           "SN\xe3\x80\x80"
                                                           "1"})
        EXPECT_NE(UnitProblem(bad), "") << testing::PrintToString(bad);
    // what a station takes of a scan: the ends a label does not show taken off
    for (const auto& [scanned, unit] : std::vector<std::pair<std::string, std::string>>{
             {" \xc2\xa0SN-0010\xe2\x80\x89 ", "SN-0010"},
             {"\xef\xbb\xbfSN-1\xe2\x80\x8b", "SN-1"},
             {" SN-e\xcc\x81 ", "SN-\xc3\xa9"},
             {"\xd0\xb8\xcc\x86-1", "\xd0\xb9-1"},
             {"\xe3\x80\x80\xe2\x80\x8e", ""},
             {"A b 1", "A b 1"},
             {"\xffx ", "\xffx"}})
        EXPECT_EQ(UnitAsRead(scanned), unit) << testing::PrintToString(scanned);
}

// GS1 labels as scanners send them: the AIM identifier of a DataMatrix, QR, GS1-128 or DataBar
// code in front, or none; FNC1 as a GS between element strings (and in front); fields of fixed
// length without one.
TEST(UnitList, AGs1ScanNamesItsSerialNumberAndItsGtin) {
    struct Case {
        std::string scanned, unit, gtin;
        bool refused = false;
    } cases[] = {
        {"SN-0001", "SN-0001", ""},
        {"]d201095060001343521710123121SN-0042", "SN-0042", "09506000134352"},
        {"]C1010950600013435221ABC123\x1d"
         "10LOT7",
         "ABC123", "09506000134352"},
        {"\x1d"
         "0109506000134352"
         "21XYZ\x1d"
         "10L1",
         "XYZ", "09506000134352"},
        {"]e021SN9", "SN9", ""},
        {"]Q3240PART-1\x1d"
         "21S-77",
         "S-77", ""},
        {"]Q3010950600013435210LOT1", "", "", true},
        {"]d2012345", "", "", true},
        {"]d22A", "", "", true},
    };
    for (const Case& c : cases) {
        const Scan s = ReadScan(c.scanned);
        EXPECT_EQ(!s.problem.empty(), c.refused) << testing::PrintToString(c.scanned) << s.problem;
        if (c.refused) continue;
        EXPECT_EQ(s.unit, c.unit) << testing::PrintToString(c.scanned);
        EXPECT_EQ(s.gtin, c.gtin) << testing::PrintToString(c.scanned);
    }
    LogForm cp1251;
    cp1251.cp1251 = true;
    EXPECT_TRUE(cp1251.Holds("\xd0\x96\xd1\x83\xd0\xba-7"));
    EXPECT_FALSE(cp1251.Holds("\xe6\x97\xa5-1"));
    EXPECT_TRUE(LogForm{}.Holds("\xe6\x97\xa5-1"));
}

// A line cut short names the address it got to, never a control character: a zero there was a
// UTF-16 line's half character (a full disk cut one in its empty address field), and the stations
// once took it for an address, wrote a mark for it, and refused the journal from then on (swarm
// seed 20092060).
TEST(LogFormat, NoControlCharacterIsTheAddressOfALineCutShort) {
    Fields f;
    EXPECT_EQ(CutShortAddress(std::string("t,COM3,0,\0,wri", 14), ',', f), std::nullopt);
    EXPECT_EQ(CutShortAddress("t,COM3,0,\x01,wri", ',', f), std::nullopt);
    EXPECT_EQ(CutShortAddress("t,COM3,0,\xC0,wri", ',', f), '\xC0');
    EXPECT_EQ(CutShortAddress("t,COM3,0,A,wri", ',', f), 'A');
}
