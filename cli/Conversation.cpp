#include "Conversation.h"

#include "AddressProtocol.h"
#include "Console.h"
#include "Output.h"
#include "Trace.h"

#include <algorithm>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

namespace {
// How long a reply's line end, or the rest of a reply half heard when a listen ends, is waited
// for: a sensor sends them right after the address, and firmware that sends none costs this once.
constexpr auto kLineEndWait = std::chrono::milliseconds(100);
// A line end is over once the line has been quiet this long after it: a CR may have an LF after
// it, and a USB adapter hands bytes over on its latency timer (16 ms by default).
constexpr auto kLineEndQuiet = std::chrono::milliseconds(20);
} // namespace

Conversation::Conversation(TComPort& port, LineTrace* trace, std::function<Clock::time_point()> now)
    : port_(port), trace_(trace), now_(std::move(now)) {
    port_.OnRxChar = [this](TObject*, int count) {
        std::string batch;
        port_.ReadStr(batch, count);
        Heard(batch);
    };
}

void Conversation::Heard(std::string_view bytes) {
    if (bytes.empty()) return;
    if (trace_) trace_->Heard(port_.Port, bytes);
    lastByte_ = now_();
    if (firstHeard_ < sentAt_) firstHeard_ = lastByte_;
    // A line that floods (a remote end that sends without end, an adapter at megabits) is
    // judged by what came first: past this an exchange keeps nothing more, and nothing a sensor
    // said in it could be told from the flood anyway.
    if (heard_.size() >= kHeardMax) return;
    heard_.append(bytes.substr(0, kHeardMax - heard_.size()));
    Rescan();
}

// (what is still waiting unannounced)
void Conversation::TakeWaiting() {
    for (std::string waiting; port_.ReadStr(waiting, 4096) > 0;)
        Heard(waiting);
}

// Once for each change of what was heard or sent: the waits ask for the verdict at every turn.
void Conversation::Rescan() {
    std::vector<proto::SentFrame> sent;
    for (const auto& [at, frame] : sent_)
        sent.push_back({at, frame});
    verdict_ = proto::ScanLine(heard_, sent);
}

// A new exchange keeps of the one before only a reply half heard after its frames went out, and
// what arrived since: both came before its own frame, and are late answers to earlier frames. A
// half reply is kept once: cut off (a sensor pulled while it answered), it is no answer later.
int Conversation::Send(const std::string& frame, Exchange exchange) {
    if (exchange == Exchange::New) {
        const bool keep =
            verdict_.coming && !sent_.empty() && verdict_.comingAt >= sent_.front().first;
        heard_.erase(0, keep ? verdict_.comingAt : heard_.size());
        sent_.clear();
    }
    TakeWaiting();
    sent_.emplace_back(heard_.size(), frame);
    Rescan();
    if (trace_) trace_->Sent(port_.Port, frame);
    port_.WriteStr(frame);
    if (exchange == Exchange::New) sentAt_ = now_();
    return static_cast<int>(sent_.size()) - 1;
}

Conversation::Clock::duration Conversation::FirstAnswerTook() const {
    return firstHeard_ > sentAt_ ? std::min(firstHeard_ - sentAt_, answerLimit_)
                                 : Clock::duration{};
}

Conversation::Clock::duration Conversation::Trip() const {
    return std::chrono::milliseconds(port_.RoundTripMs());
}

// The waits below are the line's and the sensor's, and a device server's round trip on top
// (nothing on a port of this PC): a sensor behind a slow link is no sensor that did not answer,
// and its answer to one frame no second sensor's to the next.
std::optional<char> Conversation::Ask(const std::string& frame, int timeoutMs, Exchange exchange) {
    const int own = Send(frame, exchange);
    const auto limit = std::chrono::milliseconds(timeoutMs) + Trip();
    if (exchange == Exchange::New) answerLimit_ = limit;
    std::optional<char> reply;
    WaitUntil(now_() + limit, [&] {
        for (const auto& r : Verdict().replies)
            if (r.frame == own) {
                reply = r.address;
                return true;
            }
        return false;
    });
    return reply;
}

std::optional<char> Conversation::AskLast(const std::string& frame, int timeoutMs,
                                          Exchange exchange) {
    const int own = Send(frame, exchange);
    const auto limit = std::chrono::milliseconds(timeoutMs);
    if (exchange == Exchange::New) answerLimit_ = limit + Trip();
    const auto end = now_() + 3 * limit + Trip();
    lastByte_ = now_();
    auto answered = [&] { return Verdict().RepliesFrom(own) > 0; };
    WaitUntil(
        end, [&] { return answered() && now_() - lastByte_ >= limit; },
        [&] { return answered() ? std::min(end, lastByte_ + limit) : end; });
    return Verdict().LastFrom(own);
}

// Until nothing is coming and the line has been quiet for `quiet`, at most until `end`.
void Conversation::WaitForQuiet(Clock::duration quiet, Clock::time_point end) {
    auto still = [&] { return Verdict().coming; };
    WaitUntil(
        end, [&] { return !still() && now_() - lastByte_ >= quiet; },
        [&] { return still() ? end : std::min(end, lastByte_ + quiet); }, true);
}

proto::LineVerdict Conversation::Listen(const std::string& frame, int ms) {
    Send(frame, Exchange::New);
    answerLimit_ = std::chrono::milliseconds(ms) + Trip();
    PauseFor(answerLimit_);
    if (!Interrupted()) WaitForQuiet(kLineEndQuiet, now_() + kLineEndWait + Trip());
    return Verdict();
}

proto::LineVerdict Conversation::ListenUnlessGarbled(const std::string& frame, int ms) {
    Send(frame, Exchange::New);
    answerLimit_ = std::chrono::milliseconds(ms) + Trip();
    const auto garbled = [&] {
        return Verdict().NoiseFrom(0) && Verdict().RepliesFrom(0) == 0 && !Verdict().coming &&
               now_() - lastByte_ >= kLineEndQuiet;
    };
    const auto end = now_() + answerLimit_;
    WaitUntil(
        end, garbled,
        [&] { return Verdict().NoiseFrom(0) ? std::min(end, lastByte_ + kLineEndQuiet) : end; },
        true);
    if (!Interrupted() && !garbled()) WaitForQuiet(kLineEndQuiet, now_() + kLineEndWait + Trip());
    return Verdict();
}

void Conversation::TakeLineEnd(int timeoutMs) {
    const auto end = now_() +
                     std::min<Clock::duration>(kLineEndWait, std::chrono::milliseconds(timeoutMs)) +
                     Trip();
    WaitUntil(
        end, [&] { return Verdict().Settled() && now_() - lastByte_ >= kLineEndQuiet; },
        [&] { return Verdict().Settled() ? std::min(end, lastByte_ + kLineEndQuiet) : end; });
}

void Conversation::LetSettle(int ms, int limitMs) {
    WaitForQuiet(std::chrono::milliseconds(ms) + FirstAnswerTook(),
                 now_() + std::chrono::milliseconds(limitMs));
}

void Conversation::Linger(int ms) {
    PauseFor(std::chrono::milliseconds(ms) + FirstAnswerTook());
}

void Conversation::Pause(int ms) {
    PauseFor(std::chrono::milliseconds(ms));
}

void Conversation::PauseFor(Clock::duration span) {
    WaitUntil(
        now_() + span, [] { return false; }, {}, true);
}

// Handles line events as they come, until `done` holds or the deadline has passed. `next` names
// the moment before `end` when `done` may come to hold with no byte heard (a quiet that will
// have lasted long enough); once that moment is past and `done` still does not hold, only a byte
// or the deadline can change anything, so the wait is for those: never a turn of the loop
// without a wait in the kernel. A failure of the line is raised from here.
void Conversation::WaitUntil(Clock::time_point end, const std::function<bool()>& done,
                             const std::function<Clock::time_point()>& next, bool interruptible) {
    while (!done() && !(interruptible && Interrupted())) {
        const Clock::time_point now = now_();
        if (now >= end) return;
        Clock::time_point until = next ? next() : end;
        if (until <= now || until > end) until = end;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        port_.WaitForLine(static_cast<int>(std::max<long long>(left, 1)));
    }
}

std::string PortFailure(const TComPort& port, const EComPort& e) {
    std::string text = port.Port + ": " + e.Message();
    if (e.SystemError() > 0) text += ": " + SystemReason(e.SystemError(), port.Port);
    if (!e.Cause().empty()) text += "; " + e.Cause();
    return text;
}

std::optional<char> ReadBack(Conversation& talk, bool writeAnswered, int timeoutMs) {
    return writeAnswered ? talk.Ask(proto::ReadAddressFrame(), timeoutMs, Exchange::Continued)
                         : talk.AskLast(proto::ReadAddressFrame(), timeoutMs, Exchange::Continued);
}

namespace {
// Whether the exchange heard, from frame `from` on, an answer other than `address`, or bytes
// that are no answer after the first answer began: a second sensor, or two answers run
// together into one that is neither's. (Bytes before an answer, a sensor's stray ones, are
// no doubt about what it answers.)
bool AnsweredOtherwise(const Conversation& talk, int from, char address) {
    const auto& line = talk.Verdict();
    std::size_t first = std::string::npos;
    for (const auto& r : line.replies)
        if (r.frame >= from) {
            if (r.address != address) return true;
            first = std::min(first, r.begin);
        }
    for (const auto& n : line.noise)
        if (n.frame >= from && first != std::string::npos && n.begin > first) return true;
    return false;
}
} // namespace

std::optional<char> ReadAddress(Conversation& talk, int timeoutMs, bool* crowded) {
    const auto reply = talk.Ask(proto::ReadAddressFrame(), timeoutMs);
    if (reply) talk.TakeLineEnd(timeoutMs);
    if (crowded) *crowded = reply && AnsweredOtherwise(talk, 0, *reply);
    return reply;
}

namespace {
// (a hand takes a sensor off and puts another on in no less)
constexpr std::chrono::milliseconds kReadBackLateBy{500};
} // namespace

std::optional<char> WriteThenReadBack(Conversation& talk, char address, int timeoutMs,
                                      bool& answered, bool* late) {
    const auto start = talk.Now();
    // The sensor may answer a write like a read, or not at all: wait for either.
    answered = talk.Ask(proto::WriteAddressFrame(std::string(1, address)), timeoutMs).has_value();
    if (!answered && talk.OnNoAnswerToWrite) talk.OnNoAnswerToWrite();
    // (the read-back goes out once the write's answer has ended: on a two-wire line a frame sent
    // into the sensor's CR LF collides with it)
    if (answered) talk.TakeLineEnd(timeoutMs);
    // Later than the write's wait explains, the PC slept or the program was stopped: a hand may
    // have put another sensor on the line meanwhile, which the read-back would ask.
    if (late) *late = talk.Now() - start > std::chrono::milliseconds(timeoutMs) + kReadBackLateBy;
    return ReadBack(talk, answered, timeoutMs);
}

Written WriteAddress(Conversation& talk, char address, bool verify, int timeoutMs) {
    Written w;
    if (!verify) {
        w.answered =
            talk.Ask(proto::WriteAddressFrame(std::string(1, address)), timeoutMs).has_value();
        if (w.answered) talk.TakeLineEnd(timeoutMs);
        return w;
    }
    w.reply = WriteThenReadBack(talk, address, timeoutMs, w.answered);
    // (listened to on for as long as the first answer took: a second sensor's answer to the
    // read-back, or a slow one's to the write, comes within it)
    if (w.reply) {
        talk.Linger(static_cast<int>(kLineEndQuiet.count()));
        talk.TakeLineEnd(timeoutMs);
    }
    w.problem = ReadBackProblem(w.reply, address, timeoutMs);
    // (one sensor keeping the address answers it alone: another answer heard to the read-back
    // is a second sensor's, or a sensor that did not keep it)
    if (w.problem.empty() && (AnsweredOtherwise(talk, 1, address) || talk.Verdict().coming))
        w.problem = "more than one answer to the read-back (a second sensor on the line?); " +
                    AddressUtf8(address) + " is not verified";
    return w;
}

std::string ReadBackProblem(const std::optional<char>& reply, char address, int timeoutMs) {
    if (!reply)
        return "no address reply to the read-back within " + std::to_string(timeoutMs) + " ms";
    if (*reply == address) return {};
    return "the sensor answers " + AddressUtf8(*reply) + ", not " + AddressUtf8(address);
}

} // namespace tarvik::cli
