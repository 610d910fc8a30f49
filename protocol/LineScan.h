#pragma once
// What the line said since frames were sent, read with one grammar: the address replies in the
// bytes heard, the bytes that are no reply, and whether more is on its way. tarvik-cli's
// readers all judge the line through it; the window keeps the design's assembler
// (AddressProtocol.h), whose rules it may not change.
//
// A reply is "!", "adr" and the address byte (any byte but "!" or a line end), with any run of
// CR and LF after it. A line end on its own is nothing: not a sensor, not noise. A frame we sent
// may come back first (an adapter that hears its own transmitter): once, from where it went out.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::protocol {

// A frame written to the line and the number of bytes that had been heard when it went out.
struct SentFrame {
    std::size_t at = 0;
    std::string_view frame;
};

// Which frame a reply or a noise answers: the last one sent before its first byte was heard.
// kBefore: it began before the first frame given, a late answer to an earlier one.
inline constexpr int kBefore = -1;

struct HeardReply {
    char address = 0;
    std::size_t begin = 0; // where its "!" is in the bytes heard
    int frame = kBefore;
    bool ended = false; // a line end came after it
};

struct HeardNoise {
    std::size_t begin = 0;
    std::string bytes;
    int frame = kBefore;
};

struct LineVerdict {
    std::vector<HeardReply> replies;
    std::vector<HeardNoise> noise;
    // The bytes end inside a reply or a frame's echo: the rest of it is on its way.
    bool coming = false;
    // Where the unfinished reply or echo begins (when `coming`).
    std::size_t comingAt = 0;

    // Replies that answer frame `from` or a later one.
    int RepliesFrom(int from) const;
    // Bytes that are no reply, heard after frame `from` went out.
    bool NoiseFrom(int from) const;
    // Nothing heard at all but line ends and echoes.
    bool Quiet() const { return replies.empty() && noise.empty() && !coming; }
    // Nothing more is on its way: no reply or echo half heard, and the last reply's line end in.
    bool Settled() const { return !coming && (replies.empty() || replies.back().ended); }
    // The one sensor that answered since frame `from` went out: its reply, when exactly one
    // came and no noise. With none of its own, a late answer to an earlier frame (one, and no
    // noise either) still tells that one sensor is there and what it answers.
    std::optional<char> OneSensorFrom(int from) const;
    // The last reply to frame `from` or a later one.
    std::optional<char> LastFrom(int from) const;
};

LineVerdict ScanLine(std::string_view heard, std::span<const SentFrame> sent);

} // namespace tarvik::protocol
