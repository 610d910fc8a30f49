// What the line said, judged by one grammar: a table of the bytes a line delivers and the
// verdict on them. In the bytes, "^" marks where a frame went out (the read-address frame,
// whose echo an RS-485 adapter may send back).

#include "LineScan.h"
#include "AddressProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace proto = tarvik::protocol;
using namespace std::string_literals;

namespace {

// What Parse makes of a marked string: heard holds the bytes without the marks, sent the frames,
// each with the offset in heard at which it went out. An offset equal to heard.size() means that
// nothing has come since that frame.
struct Line {
    std::string heard;
    std::vector<proto::SentFrame> sent;
};

// Stands for every '^', also in the cases that speak of a write, so the one echo these cases can
// contain is that of the read-address frame.
const std::string kPoll = proto::ReadAddressFrame();

// A '^' adds no byte; it records how many bytes were heard before it. "!ad^r3\r" gives heard
// "!adr3\r" with a frame at 3, and "^^!adr5\r" gives two frames, both at 0. A received '^'
// therefore cannot be written in a case.
Line Parse(const std::string& marked) {
    Line line;
    for (char c : marked)
        if (c == '^')
            line.sent.push_back({line.heard.size(), kPoll});
        else
            line.heard += c;
    return line;
}

// The verdict in a few characters: a reply as its address, ":" and its frame ("b" for one that
// began before every frame), "." when its line end came; noise as "~" and its bytes (\xNN for
// the unprintable) and its frame; "..." when more is coming.
std::string Describe(const proto::LineVerdict& v) {
    auto frame = [](int f) { return f == proto::kBefore ? "b"s : std::to_string(f); };
    struct Item {
        std::size_t at;
        std::string text;
    };
    // Replies and noise come in two lists, so each item keeps its offset and the sort below puts
    // them back in the order of the line.
    std::vector<Item> items;
    for (const auto& r : v.replies)
        items.push_back(
            {r.begin, std::string(1, r.address) + ":" + frame(r.frame) + (r.ended ? "." : "")});
    for (const auto& n : v.noise) {
        std::string text = "~";
        // Unsigned, since a negative char would widen to a negative int and 0xFF would print as
        // FFFFFFFF, too long for hex.
        for (unsigned char c : n.bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            // The space is escaped too, because a bare one separates the items of a verdict.
            text += c > 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
        }
        items.push_back({n.begin, text + ":" + frame(n.frame)});
    }
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.at < b.at; });
    // Added after the sort, so it stands last without taking part in the comparison.
    if (v.coming) items.push_back({std::string::npos, "..."});
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += ' ';
        out.append(i.text);
    }
    return out;
}

proto::LineVerdict Scan(const std::string& marked) {
    const Line line = Parse(marked);
    return proto::ScanLine(line.heard, line.sent);
}

} // namespace

// A reply from before the frame gives way to one after it: "3:b. 4:0." expects '4', while "3:b."
// alone expects '3'. Noise before the frame does not spoil a reply after it, but noise after the
// frame does. A case with a NUL among its bytes needs the s suffix, or its string would end there.
TEST(LineScan, JudgesWhatTheLineSaid) {
    struct Case {
        const char* what;
        std::string marked;
        std::string verdict;
        char oneSensor; // what the one sensor answers to frame 0; 0: not one sensor
    } cases[] = {
        {"nothing", "^", "", 0},
        {"line ends alone are nothing", "^\r\n\r\n\r", "", 0},
        {"a reply", "^!adr5\r", "5:0.", '5'},
        {"a reply whose line end is not in yet", "^!adr5", "5:0", '5'},
        {"firmware that frames its replies with CR LF", "^\r\n!adr0\r\n", "0:0.", '0'},
        {"the CR another program's read left", "\r^\r!adr0\r", "0:0.", '0'},
        {"a Cyrillic address", "^!adr\xC6\r", "\xC6:0.", '\xC6'},
        {"a late answer, then this frame's", "!adr3\r^!adr3\r", "3:b. 3:0.", '3'},
        {"a late answer across the frame", "!ad^r3\r!adr3\r", "3:b. 3:0.", '3'},
        {"a late answer alone", "!ad^r3\r", "3:b.", '3'},
        {"a late answer and another sensor's", "!adr3\r^!adr4\r", "3:b. 4:0.", '4'},
        {"two replies", "^!adr1\r!adr2\r", "1:0. 2:0.", 0},
        {"two replies without line ends", "^!adr1!adr1", "1:0 1:0", 0},
        {"two sensors at once, byte by byte", "^!!aaddrr12\r\r", "~!!aaddrr12:0", 0},
        {"the frame's echo", "^!GetAddress\r!adr5\r", "5:0.", '5'},
        {"the echo after a late line end", "\r^\r!GetAddress\r!adr5\r", "5:0.", '5'},
        {"the echo half back", "^!GetAdd", "...", 0},
        {"the echo comes once", "^!GetAddress\r!GetAddress\r", "~!GetAddress:0", 0},
        {"noise before", "^\x00\xFF!adr5\r"s, "~\\x00\\xFF:0 5:0.", 0},
        {"noise after", "^!adr5\rxy", "5:0. ~xy:0", 0},
        {"noise inside", "^!adXr5\r", "~!adXr5:0", 0},
        {"a break (a NUL)", "^\0"s, "~\\x00:0", 0},
        {"0xFF", "^\xFF", "~\\xFF:0", 0},
        {"late noise is no answer", "xy^!adr5\r", "~xy:b 5:0.", '5'},
        {"late noise and a late answer alone", "xy!ad^r5\r", "~xy:b 5:b.", 0},
        {"capitals", "^!ADR5\r", "~!ADR5:0", 0},
        {"no bang", "^adr5\r", "~adr5:0", 0},
        {"a reply cut by a reply", "^!adr!adr5\r", "~!adr:0 5:0.", 0},
        {"no address before the line end", "^!adr\r", "~!adr:0", 0},
        {"a reply half in", "^!ad", "...", 0},
        {"a write answered, then the read-back", "^!adr5\r^!adr5\r", "5:0. 5:1.", 0},
        {"the write's answer after the read-back frame", "^^!adr5\r!adr5\r", "5:1. 5:1.", 0},
    };
    for (const auto& c : cases) {
        const auto v = Scan(c.marked);
        EXPECT_EQ(Describe(v), c.verdict) << c.what;
        // No single sensor becomes 0 here, which differs from the address '0' (0x30). A NUL
        // address could not be told from none in this column.
        const auto one = v.OneSensorFrom(0);
        EXPECT_EQ(one.value_or(0), c.oneSensor) << c.what;
    }
}

// Cuts start at 1, so that the '^' stays, and stop one byte short of the whole. For "!adr5\r" they
// run from 1, the frame alone, to 6, the reply without its line end.
TEST(LineScan, AReplyCutAtAnyByteIsComingNeverNoise) {
    for (const std::string& reply : {"!adr5\r"s, "\r\n!adr5\r\n"s, "!GetAddress\r!adr5\r"s}) {
        const std::string whole = "^" + reply;
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            const auto v = Scan(whole.substr(0, cut));
            EXPECT_TRUE(v.noise.empty()) << Describe(v);
            ASSERT_LE(v.replies.size(), 1u) << Describe(v);
            if (v.replies.empty()) {
                // Until a reply is there, the line is either quiet or has more coming, never both
                // or neither: "^\r\n" is quiet, "^!a" is coming.
                EXPECT_EQ(v.coming, !v.Quiet()) << Describe(v);
            } else {
                // The address counts as soon as its byte is in, before the line end: "^!adr5"
                // already gives '5'.
                EXPECT_EQ(v.replies[0].address, '5');
            }
        }
        // With the last byte in, nothing is left to wait for, and neither the echo nor the extra
        // line ends count against the one sensor.
        const auto v = Scan(whole);
        EXPECT_TRUE(v.Settled());
        EXPECT_EQ(v.OneSensorFrom(0).value_or(0), '5');
    }
}

TEST(LineScan, QuietAndSettledTellWhatIsLeftToWaitFor) {
    EXPECT_TRUE(Scan("^\r\n").Quiet());
    EXPECT_FALSE(Scan("^!").Quiet());
    EXPECT_FALSE(Scan("!adr3\r^").Quiet()) << "a late answer is a sensor there";
    EXPECT_FALSE(Scan("^!adr3").Settled()) << "its line end is still to come";
    EXPECT_TRUE(Scan("^!adr3\r").Settled());
    // The frames lie at offsets 0 and 6. The first reply belongs to frame 0, the other two to
    // frame 1, and the counts run from the given frame to the end of the line: 3 and 2. LastFrom
    // takes the latest of them, '3', and is empty for frame 2, which was never sent.
    const auto v = Scan("^!adr1\r^!adr2\r!adr3\r");
    EXPECT_EQ(v.RepliesFrom(0), 3);
    EXPECT_EQ(v.RepliesFrom(1), 2);
    EXPECT_EQ(v.LastFrom(1).value_or(0), '3');
    EXPECT_FALSE(v.LastFrom(2));
}
