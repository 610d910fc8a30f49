#include "Conversation.h"

#include "Console.h"

#include "Cp1251.h"

#include <algorithm>
#include <utility>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

Conversation::Conversation(TComPort& port) : port_(port) {
    port_.OnRxChar = [this](TObject*, int count) {
        std::string batch;
        port_.ReadStr(batch, count);
        lastByte_ = Clock::now();
        Received(batch);
    };
}

// The echo of the frame sent is held back while it matches, and dropped once it came back
// whole; bytes that part from it are the answer, the held ones with them. The line end of the
// answer before may still come in ahead of it.
void Conversation::Received(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool lineEnd = bytes[i] == '\r' || bytes[i] == '\n';
        if (echoed_.size() < echo_.size() && !(echoed_.empty() && lineEnd)) {
            if (bytes[i] == echo_[echoed_.size()]) {
                echoed_ += bytes[i];
                if (echoed_.size() == echo_.size()) echo_.clear(), echoed_.clear();
                continue;
            }
            const std::string held = std::exchange(echoed_, {});
            echo_.clear();
            Take(held);
        }
        Take(bytes.substr(i, 1));
    }
}

void Conversation::Take(std::string_view bytes) {
    heard_ += bytes;
    for (char c : bytes)
        if (auto r = proto::AssemblerStep(std::string_view(&c, 1), rxChar_, rxBuffer_)) {
            reply_ = r;
            ++replies_;
        }
}

void Conversation::Send(const std::string& frame, bool keep) {
    if (keep) {
        // (what is still waiting unannounced is taken as heard, not dropped)
        for (std::string waiting; port_.ReadStr(waiting, 4096) > 0;)
            Received(waiting);
        reply_.reset();
    } else {
        Forget();
    }
    echo_ = frame;
    echoed_.clear();
    port_.WriteStr(frame);
}

std::optional<proto::Reply> Conversation::Ask(const std::string& frame, int timeoutMs,
                                              bool interruptible, bool keep) {
    Send(frame, keep);
    WaitUntil(
        Clock::now() + std::chrono::milliseconds(timeoutMs), [&] { return reply_.has_value(); }, {},
        interruptible);
    return reply_;
}

std::optional<proto::Reply> Conversation::AskLast(const std::string& frame, int timeoutMs,
                                                  bool keep) {
    const int before = keep ? replies_ : 0;
    Send(frame, keep);
    const auto limit = std::chrono::milliseconds(timeoutMs);
    const auto end = Clock::now() + 3 * limit;
    lastByte_ = Clock::now();
    WaitUntil(
        end, [&] { return replies_ > before && Clock::now() - lastByte_ >= limit; },
        [&] { return replies_ > before ? std::min(end, lastByte_ + limit) : end; });
    return reply_;
}

std::string Conversation::Listen(const std::string& frame, int ms) {
    Send(frame, false);
    Pause(ms);
    return heard_;
}

void Conversation::Pause(int ms) {
    WaitUntil(
        Clock::now() + std::chrono::milliseconds(ms), [] { return false; }, {}, true);
}

void Conversation::Forget() {
    for (std::string stale; port_.ReadStr(stale, 4096) > 0;) {
    }
    rxChar_.clear();
    rxBuffer_.clear();
    heard_.clear();
    echo_.clear();
    echoed_.clear();
    reply_.reset();
    replies_ = 0;
}

// Handles line events as they come, until `done` holds or the deadline (which `next` may move)
// has passed. A failure of the line is raised from here.
void Conversation::WaitUntil(Clock::time_point end, const std::function<bool()>& done,
                             const std::function<Clock::time_point()>& next, bool interruptible) {
    while (!done() && !(interruptible && Interrupted())) {
        const Clock::time_point until = next ? next() : end;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            if (!next || until >= end) return;
            continue;
        }
        port_.WaitForLine(static_cast<int>(left));
    }
}

std::string PortFailure(const TComPort& port, const EComPort& e) {
    std::string text = port.Port + ": " + e.Message();
    if (e.SystemError() > 0) text += ": " + SystemReason(e.SystemError());
    return text;
}

std::optional<proto::Reply> ReadBack(Conversation& talk, bool writeAnswered, int timeoutMs,
                                     bool keep) {
    return writeAnswered ? talk.Ask(proto::ReadAddressFrame(), timeoutMs, false, keep)
                         : talk.AskLast(proto::ReadAddressFrame(), timeoutMs, keep);
}

std::string ReadBackProblem(const std::optional<proto::Reply>& reply, char address, int timeoutMs) {
    if (!reply)
        return "no address reply to the read-back within " + std::to_string(timeoutMs) + " ms";
    if (reply->address == address) return {};
    return "the sensor answers " + text::Cp1251ToUtf8(std::string(1, reply->address)) + ", not " +
           text::Cp1251ToUtf8(std::string(1, address));
}

} // namespace tarvik::cli
