#include "Conversation.h"

#include "Console.h"

#include "Cp1251.h"

#include <algorithm>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

Conversation::Conversation(TComPort& port) : port_(port) {
    port_.OnRxChar = [this](TObject*, int count) {
        std::string batch;
        port_.ReadStr(batch, count);
        heard_ += batch;
        lastByte_ = Clock::now();
        if (auto r = proto::AssembleBatch(batch, rxChar_, rxBuffer_)) {
            reply_ = r;
            ++replies_;
        }
    };
}

std::optional<proto::Reply> Conversation::Ask(const std::string& frame, int timeoutMs,
                                              bool interruptible) {
    Forget();
    port_.WriteStr(frame);
    WaitUntil(
        Clock::now() + std::chrono::milliseconds(timeoutMs), [&] { return reply_.has_value(); }, {},
        interruptible);
    return reply_;
}

std::optional<proto::Reply> Conversation::AskLast(const std::string& frame, int timeoutMs) {
    Forget();
    port_.WriteStr(frame);
    const auto limit = std::chrono::milliseconds(timeoutMs);
    const auto end = Clock::now() + 3 * limit;
    lastByte_ = Clock::now();
    WaitUntil(
        end, [&] { return replies_ > 0 && Clock::now() - lastByte_ >= limit; },
        [&] { return replies_ > 0 ? std::min(end, lastByte_ + limit) : end; });
    return reply_;
}

std::string Conversation::Listen(const std::string& frame, int ms) {
    Forget();
    port_.WriteStr(frame);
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

std::optional<proto::Reply> ReadBack(Conversation& talk, bool writeAnswered, int timeoutMs) {
    return writeAnswered ? talk.Ask(proto::ReadAddressFrame(), timeoutMs)
                         : talk.AskLast(proto::ReadAddressFrame(), timeoutMs);
}

std::string ReadBackProblem(const std::optional<proto::Reply>& reply, char address, int timeoutMs) {
    if (!reply)
        return "no address reply to the read-back within " + std::to_string(timeoutMs) + " ms";
    if (reply->address == address) return {};
    return "the sensor answers " + proto::Cp1251ToUtf8(std::string(1, reply->address)) + ", not " +
           proto::Cp1251ToUtf8(std::string(1, address));
}

} // namespace tarvik::cli
