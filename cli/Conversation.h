#pragma once
// Exchanges of frames with the sensor, waited for through the serial component itself:
// tarvik-cli has no event loop of a toolkit. What the line said is judged by one grammar
// (LineScan.h): every byte heard since an exchange began is kept, with where each frame went out.

#include "ComPort.h"
#include "LineScan.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::cli {

// A frame starts a new exchange (what was heard before it is kept only as what came before it:
// an answer to an earlier frame, late) or goes on with the one under way (a read-back after a
// write, judged together).
enum class Exchange { New, Continued };

class LineTrace;

class Conversation {
  public:
    using Clock = std::chrono::steady_clock;
    // `trace`: where every byte sent and heard is traced too, if anywhere. `now`: the clock its
    // waits are measured on (the simulated line's own, in a test).
    explicit Conversation(TComPort& port, LineTrace* trace = nullptr,
                          std::function<Clock::time_point()> now = Clock::now);

    // Sends a frame and waits for an address reply to it; nullopt when none came in time.
    std::optional<char> Ask(const std::string& frame, int timeoutMs,
                            Exchange exchange = Exchange::New);

    // As Ask, for a sensor that may still send a late answer to an earlier frame: the replies
    // are collected until the line has been quiet for the time limit, and the last one counts,
    // since the sensor answers in order.
    std::optional<char> AskLast(const std::string& frame, int timeoutMs,
                                Exchange exchange = Exchange::New);

    // Sends a frame as a new exchange and listens for `ms`, and on while a reply is still
    // coming in (briefly), ending early at Ctrl+C; gives what the line said, for the caller to
    // judge what one sensor, more than one, or a noisy line looks like.
    protocol::LineVerdict Listen(const std::string& frame, int ms);
    // As Listen, but done as soon as what is heard can be no sensor's answer (bytes that are no
    // reply, and then a moment's quiet): the line at a wrong rate.
    protocol::LineVerdict ListenUnlessGarbled(const std::string& frame, int ms);

    // The time on the conversation's clock.
    Clock::time_point Now() const { return now_(); }

    // What the line said in the exchange under way; its first frame is frame 0.
    const protocol::LineVerdict& Verdict() const { return verdict_; }

    // Before the port is let go: waits (briefly, within `timeoutMs`) for the line end of the
    // reply heard, so that nothing of it is left on the line for the next program.
    void TakeLineEnd(int timeoutMs);

    // Before an exchange that must not hear answers to earlier frames: waits until the line has
    // been quiet for `ms` and for as long again as the last exchange's first answer took to
    // come (a slow sensor's answer to the last frame is still on its way then), at most
    // `limitMs`; ends early at Ctrl+C.
    void LetSettle(int ms, int limitMs);

    // After an exchange's last answer: listens on for `ms`, and for as long again as the
    // exchange's first answer took to come (a slow sensor's answers, or a second sensor's, are
    // on their way that long); ends early at Ctrl+C.
    void Linger(int ms);

    // Lets `ms` pass with the line watched, ending early at Ctrl+C.
    void Pause(int ms);

    // Told when a write had no answer of its own in time, before its read-back waits (the
    // technician sees why it takes longer).
    std::function<void()> OnNoAnswerToWrite;

  private:
    // the frame's number in the exchange
    int Send(const std::string& frame, Exchange exchange);
    void TakeWaiting();
    void Rescan();
    void PauseFor(Clock::duration span);
    void Heard(std::string_view bytes);
    void WaitForQuiet(Clock::duration quiet, Clock::time_point end);
    // a device server's round trip (0 on a port of this PC)
    Clock::duration Trip() const;
    // how long after the exchange's first frame the first byte came
    Clock::duration FirstAnswerTook() const;
    void WaitUntil(Clock::time_point end, const std::function<bool()>& done,
                   const std::function<Clock::time_point()>& next = {}, bool interruptible = false);

    static constexpr std::size_t kHeardMax = 64 * 1024; // of one exchange
    TComPort& port_;
    LineTrace* trace_;
    std::function<Clock::time_point()> now_;
    std::string heard_;
    std::vector<std::pair<std::size_t, std::string>> sent_;
    protocol::LineVerdict verdict_; // of heard_ and sent_
    Clock::time_point lastByte_{};
    // when the exchange's first frame went out, and when the first byte after it came
    Clock::time_point sentAt_{}, firstHeard_{};
    // how long the exchange's first frame was given for its answer: a first byte later than
    // that tells of the PC (asleep, the process stopped), not of a sensor
    Clock::duration answerLimit_{};
};

// The port's failure as the user reads it: the port, the message, the system's reason.
std::string PortFailure(const TComPort& port, const EComPort& e);

// Asks for the address after a write, in the write's exchange. Without an answer to the write,
// that answer may still come after the read-back frame: only the last reply then tells what the
// sensor keeps.
std::optional<char> ReadBack(Conversation& talk, bool writeAnswered, int timeoutMs);

// What is wrong with a read-back of `address` (UTF-8, for the user); empty when it verifies.
std::string ReadBackProblem(const std::optional<char>& reply, char address, int timeoutMs);

// A write of `address` as a new exchange and its read-back in it, the read-back sent once the
// write's answer (if one came in time) has ended; gives the read-back's reply, and whether the
// write was answered. What comes after (how long the line is listened to, the judgement) is the
// caller's.
// `late`, when given: whether the read-back went out later than the write's wait explains (the
// PC asleep, the program stopped), so that another sensor may answer it.
std::optional<char> WriteThenReadBack(Conversation& talk, char address, int timeoutMs,
                                      bool& answered, bool* late = nullptr);

// tarvik-cli read: the address the sensor answers, its line end taken before the port is let
// go; nullopt when no answer came in time. `crowded`, when given: whether another answer came
// too (a second sensor: the address read is nobody's for sure).
std::optional<char> ReadAddress(Conversation& talk, int timeoutMs, bool* crowded = nullptr);

// tarvik-cli write: the address written, and with `verify` read back.
struct Written {
    bool answered = false;     // the write had an answer of its own
    std::optional<char> reply; // the read-back's
    std::string problem;       // empty when it verifies (with `verify`)
};
Written WriteAddress(Conversation& talk, char address, bool verify, int timeoutMs);

} // namespace tarvik::cli
