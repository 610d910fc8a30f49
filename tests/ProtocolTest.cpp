/*
 * Pins the bytes of the address protocol and the way replies are recognised. The frames, the fixed
 * texts and the check of a typed address are compared with literal values, so a changed byte fails
 * here. The reply assembler takes one read at a time and works on two strings that its caller
 * holds. Its tests therefore feed whole sequences through RunSteps, which checks the result and
 * the limits on those strings after each step.
 */
#include "AddressProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proto = tarvik::protocol;
using namespace std::string_literals;

// "!SetAddress" is 11 bytes, so with one address byte and the closing CR a write frame has 13,
// even when the address is '!' or NUL. The s suffix keeps the CR that follows the NUL in the
// expected frame.
TEST(Frames, AreExactBytes) {
    EXPECT_EQ(proto::ReadAddressFrame(), "\x21\x47\x65\x74\x41\x64\x64\x72\x65\x73\x73\x0D"s);
    struct Case {
        std::string address, frame;
    } cases[] = {
        {"5", "\x21\x53\x65\x74\x41\x64\x64\x72\x65\x73\x73\x35\x0D"s},
        {"!", "!SetAddress!\r"s},
        {" ", "!SetAddress \r"s},
        {"\xC4", "!SetAddress\xC4\r"s}, // a Cyrillic letter is one byte
        {"\0"s, "!SetAddress\0\r"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proto::WriteAddressFrame(c.address), c.frame);
        EXPECT_EQ(proto::WriteAddressFrame(c.address).size(), 13u);
    }
}

// The prefix is 18 bytes, one per character; in UTF-8 its letters would take two bytes each and
// the comparison would fail. It ends without a space, and the address byte follows it directly in
// a label. The message is held to its length and last byte, so a new wording needs its new count
// here.
TEST(Frames, FixedTextsAreTheirWindows1251Bytes) {
    EXPECT_EQ(std::string(proto::kLabelPrefix),
              "\xC0\xE4\xF0\xE5\xF1\x20\xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xE0\x20\xB9"s);
    EXPECT_EQ(proto::kBadAddressMessage.size(), 37u);
    EXPECT_EQ(proto::kBadAddressMessage.back(), '!');
}

// One byte passes, be it a CR, a NUL or the '!' that opens a frame. Nothing is trimmed, so " 5" is
// refused for its two bytes. The check returns the text of the refusal, and an empty optional
// means accepted.
TEST(NewAddressRule, TestsTheLengthAlone) {
    struct Case {
        std::string typed;
        bool accepted;
    } cases[] = {
        {"", false},    {"5", true}, {"55", false}, {" 5", false}, {" ", true},
        {"\xC4", true}, {"!", true}, {"\0"s, true}, {"\r", true},  {"abc", false},
    };
    for (const auto& c : cases) {
        const auto refusal = proto::CheckNewAddress(c.typed);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << "typed: [" << c.typed << "]";
        if (refusal) {
            EXPECT_EQ(*refusal, proto::kBadAddressMessage);
        }
    }
}

namespace {
struct Step {
    std::string in;     // what one read delivered
    std::string result; // assembled text of the result, or "" for none
};

// Runs steps from the given start state and checks each result; gives the final buffer.
void RunSteps(const std::vector<Step>& steps, std::string rxBuffer = "") {
    // Both strings carry over from step to step, since what a read gives depends on those before
    // it. rxChar starts empty in each run; rxBuffer is a copy, so the caller's string stays as it
    // was.
    std::string rxChar;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto r = proto::AssemblerStep(steps[i].in, rxChar, rxBuffer);
        EXPECT_LE(rxChar.size(), 1u);
        // A '!' empties the buffer and is not stored itself, so none may be found there after a
        // step.
        EXPECT_EQ(rxBuffer.find('!'), std::string::npos);
        if (steps[i].result.empty()) {
            // The text after << is evaluated only on failure, when r does hold a value.
            EXPECT_FALSE(r.has_value()) << "step " << i << " gave " << r->assembled;
        } else {
            // A failed ASSERT returns from RunSteps before r is dereferenced; the calling test
            // itself goes on.
            ASSERT_TRUE(r.has_value()) << "step " << i;
            EXPECT_EQ(r->assembled, steps[i].result) << "step " << i;
            // The address is the last assembled byte, wherever "adr" stands: "xadr" gives 'r'.
            EXPECT_EQ(r->address, steps[i].result.back());
            EXPECT_EQ(r->label, std::string(proto::kLabelPrefix) + steps[i].result.back());
        }
    }
}
} // namespace

// "adr" alone gives nothing; the fourth byte brings the result, as in "adr5" or "xadr". A fifth
// ends it: a CR after "adr5" gives none, and a further reply needs its '!' first. An empty read
// after a result gives the same result again.
TEST(ReplyAssembler, TableOfSequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a reply byte by byte", {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"5", "adr5"}}},
        {"a carriage return after it",
         {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"5", "adr5"}, {"\r", ""}}},
        {"a second reply without !",
         {{"!", ""},
          {"a", ""},
          {"d", ""},
          {"r", ""},
          {"5", "adr5"},
          {"a", ""},
          {"d", ""},
          {"r", ""},
          {"6", ""}}},
        {"capitals", {{"!", ""}, {"A", ""}, {"D", ""}, {"R", ""}, {"5", ""}}},
        {"a byte before adr", {{"!", ""}, {"x", ""}, {"a", ""}, {"d", ""}, {"r", "xadr"}}},
        {"a second ! restarts",
         {{"!", ""},
          {"a", ""},
          {"d", ""},
          {"!", ""},
          {"a", ""},
          {"d", ""},
          {"r", ""},
          {"7", "adr7"}}},
        {"a trailing ! empties", {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"!", ""}}},
        {"no ! at program start", {{"a", ""}, {"d", ""}, {"r", ""}, {"9", "adr9"}}},
        {"stray bytes dropped by !",
         {{"\x00", ""}, {"\xFF", ""}, {"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"1", "adr1"}}},
        {"an empty read repeats a result",
         {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"&", "adr&"}, {"", "adr&"}, {"", "adr&"}}},
        {"an empty read on an empty buffer", {{"", ""}, {"", ""}}},
        {"a NUL address", {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"\0"s, "adr\0"s}}},
        {"a Cyrillic address", {{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"\xDF", "adr\xDF"}}},
    };
    for (const auto& c : cases) {
        // RunSteps reports step numbers; the trace adds the case they belong to.
        SCOPED_TRACE(c.name);
        RunSteps(c.steps);
    }
}

// Ten thousand bytes without a '!' may leave at most five, one more than a result has. That buffer
// is then handed to RunSteps, where the '!' must clear it for "adr3" to come out.
TEST(ReplyAssembler, NoiseDoesNotGrowTheBuffer) {
    std::string rxChar, rxBuffer;
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE(proto::AssemblerStep("x", rxChar, rxBuffer));
    EXPECT_LE(rxBuffer.size(), 5u);
    // and the next reply is still recognised
    RunSteps({{"!", ""}, {"a", ""}, {"d", ""}, {"r", ""}, {"3", "adr3"}}, rxBuffer);
}
