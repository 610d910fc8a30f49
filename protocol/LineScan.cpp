/*
 * Sorts the bytes heard, left to right, into line ends, echoes of sent frames, address replies and
 * noise. ScanLine makes a fresh Scanner for one pass over everything heard; Run offers each
 * position to the rules in turn, and an unfinished reply or echo ends the pass with `coming` set.
 * Replies and noise carry the index of the frame they follow, and the LineVerdict methods filter
 * by that index. The frames must be given in rising order of `at`, because the searches stop at
 * the first later one.
 */
#include "LineScan.h"

#include "AddressProtocol.h"

namespace tarvik::protocol {

namespace {

bool LineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Good for one Run, which moves the verdict out. It holds only views of the bytes and frames, so
// both must outlive the scan.
class Scanner {
  public:
    Scanner(std::string_view heard, std::span<const SentFrame> sent)
        : heard_(heard), sent_(sent), echoTried_(sent.size(), false) {}

    // The order of the tests matters: a line end must not use up an echo's one chance, and a sent
    // frame may begin with "!" itself, so the echo is tried before the reply. Every branch moves
    // `i` forward.
    LineVerdict Run() {
        for (std::size_t i = 0; i < heard_.size() && !verdict_.coming;) {
            if (LineEnd(heard_[i])) {
                ++i;
            } else if (const auto echo = Echo(i)) {
                i = *echo;
            } else if (heard_[i] == kReplyStart) {
                i = Reply(i);
            } else {
                Noise(i, 1);
                ++i;
            }
        }
        return std::move(verdict_);
    }

  private:
    // With frames sent at 0 and 12, byte 5 belongs to frame 0 and byte 12 to frame 1.
    int FrameAt(std::size_t i) const {
        int frame = kBefore;
        for (std::size_t k = 0; k < sent_.size() && sent_[k].at <= i; ++k)
            frame = static_cast<int>(k);
        return frame;
    }

    // A frame's echo comes back before anything else after it went out, or not at all: it is
    // looked for once, at the first byte after it that is no line end. Gives where it ends.
    std::optional<std::size_t> Echo(std::size_t i) {
        for (std::size_t k = 0; k < sent_.size() && sent_[k].at <= i; ++k) {
            if (echoTried_[k]) continue;
            // Marked before comparing, so a mismatch also spends the chance.
            echoTried_[k] = true;
            const std::string_view frame = sent_[k].frame;
            if (frame.empty()) continue;
            const std::string_view rest = heard_.substr(i);
            if (rest.starts_with(frame)) return i + frame.size();
            // The bytes ran out while they still matched, as "!Get" does for "!GetAddress".
            if (frame.starts_with(rest)) {
                echoTried_[k] = false;
                Coming(i);
                return heard_.size();
            }
        }
        return std::nullopt;
    }

    // "!" at i: a reply, or noise as far as it matched. Gives where scanning goes on.
    std::size_t Reply(std::size_t i) {
        const std::size_t addressAt = i + 1 + kReplyMarker.size();
        std::size_t j = i + 1;
        while (j < addressAt && j < heard_.size() && heard_[j] == kReplyMarker[j - i - 1])
            ++j;
        // Covers "!ad" and also "!adr" whose address byte has not come yet.
        if (j == heard_.size()) {
            Coming(i);
            return j;
        }
        const char address = heard_[j];
        // The byte at `j` is left out of the noise and scanned afresh, as it may start a reply:
        // "!ad!adr5" gives the noise "!ad" and then the reply "5".
        if (j < addressAt || address == kReplyStart || LineEnd(address)) {
            Noise(i, j - i);
            return j;
        }
        HeardReply reply{address, i, FrameAt(i), false};
        std::size_t end = addressAt + 1;
        for (; end < heard_.size() && LineEnd(heard_[end]); ++end)
            reply.ended = true;
        verdict_.replies.push_back(reply);
        return end;
    }

    void Noise(std::size_t i, std::size_t n) {
        const int frame = FrameAt(i);
        auto& noise = verdict_.noise;
        // Joined only when it touches the last noise and follows the same frame; a reply, echo or
        // line end between them starts a new entry.
        if (!noise.empty() && noise.back().frame == frame &&
            noise.back().begin + noise.back().bytes.size() == i)
            noise.back().bytes.append(heard_.substr(i, n));
        else
            noise.push_back({i, std::string(heard_.substr(i, n)), frame});
    }

    void Coming(std::size_t i) {
        verdict_.coming = true;
        verdict_.comingAt = i;
    }

    std::string_view heard_;
    std::span<const SentFrame> sent_;
    std::vector<bool> echoTried_;
    LineVerdict verdict_;
};

} // namespace

LineVerdict ScanLine(std::string_view heard, std::span<const SentFrame> sent) {
    return Scanner(heard, sent).Run();
}

int LineVerdict::RepliesFrom(int from) const {
    int n = 0;
    for (const auto& r : replies)
        n += r.frame >= from ? 1 : 0;
    return n;
}

bool LineVerdict::NoiseFrom(int from) const {
    for (const auto& n : noise)
        if (n.frame >= from) return true;
    return false;
}

std::optional<char> LineVerdict::LastFrom(int from) const {
    // Replies are stored in the order heard, so the first match from the back is the latest.
    for (auto r = replies.rbegin(); r != replies.rend(); ++r)
        if (r->frame >= from) return r->address;
    return std::nullopt;
}

std::optional<char> LineVerdict::OneSensorFrom(int from) const {
    if (NoiseFrom(from)) return std::nullopt;
    const int own = RepliesFrom(from);
    if (own == 1) return LastFrom(from);
    // The late answer counts only if it is the sole reply of the whole scan, with no noise
    // anywhere, not just since `from`.
    if (own == 0 && replies.size() == 1 && noise.empty()) return replies.front().address;
    return std::nullopt;
}

} // namespace tarvik::protocol
