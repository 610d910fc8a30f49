#pragma once
// One exchange of frames with the sensor at a time, waited for through the serial component
// itself: tarvik-cli has no event loop of a toolkit.

#include "AddressProtocol.h"
#include "ComPort.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarvik::cli {

class Conversation {
  public:
    explicit Conversation(TComPort& port);

    // Sends a frame and waits for an address reply; nullopt when none came in time. Whatever
    // waited before the frame went out, a reply half received included, is dropped first: it
    // is no answer to this frame. An interruptible wait also ends at Ctrl+C. With `keep`,
    // nothing is dropped and what is heard adds to what was heard since the last frame sent
    // without it.
    std::optional<protocol::Reply> Ask(const std::string& frame, int timeoutMs,
                                       bool interruptible = false, bool keep = false);

    // As Ask, for a sensor that may still send a late answer to an earlier frame: the replies
    // are collected until the line has been quiet for the time limit, and the last one counts,
    // since the sensor answers in order.
    std::optional<protocol::Reply> AskLast(const std::string& frame, int timeoutMs,
                                           bool keep = false);

    // What came back since the last frame sent without `keep`, our own frames' echo left out.
    const std::string& Heard() const { return heard_; }

    // Sends a frame and gives every byte that came back in the next `ms`, ending early at
    // Ctrl+C: what more than one answer, or a noisy line, looks like is judged by the caller.
    std::string Listen(const std::string& frame, int ms);

    // Lets `ms` pass with the line watched, ending early at Ctrl+C.
    void Pause(int ms);

  private:
    using Clock = std::chrono::steady_clock;
    void Send(const std::string& frame, bool keep);
    void Forget();
    void Received(std::string_view bytes);
    void Take(std::string_view bytes);
    void WaitUntil(Clock::time_point end, const std::function<bool()>& done,
                   const std::function<Clock::time_point()>& next = {}, bool interruptible = false);

    TComPort& port_;
    std::string rxChar_, rxBuffer_, heard_;
    // An adapter whose receiver hears its own transmitter (RS-485 on two wires) sends each frame
    // back before the answer: the frame last sent, and how much of it came back so far.
    std::string echo_, echoed_;
    std::optional<protocol::Reply> reply_;
    int replies_ = 0;
    Clock::time_point lastByte_{};
};

// The port's failure as the user reads it: the port, the message, the system's reason.
std::string PortFailure(const TComPort& port, const EComPort& e);

// Asks for the address after a write. Without an answer to the write, that answer may still
// come after the read-back frame: only the last reply then tells what the sensor keeps.
std::optional<protocol::Reply> ReadBack(Conversation& talk, bool writeAnswered, int timeoutMs,
                                        bool keep = false);

// What is wrong with a read-back of `address` (UTF-8, for the user); empty when it verifies.
std::string ReadBackProblem(const std::optional<protocol::Reply>& reply, char address,
                            int timeoutMs);

} // namespace tarvik::cli
