/*
 * Writes a timed line for each port opened and each burst of bytes, to a file or to standard
 * error. Opening, Sent and Heard make the text, and Line writes it whole under mutex_; after the
 * first failed write it drops everything that follows.
 */
#include "Trace.h"

#include "ComStrings.h"
#include "Console.h"
#include "Find.h"
#include "Output.h"

#include <cerrno>
#include <cstring>

namespace tarvik::cli {

LineTrace::LineTrace(std::FILE* out, bool owned, std::string name)
    : out_(out), owned_(owned), name_(std::move(name)) {}

LineTrace::~LineTrace() {
    if (owned_) std::fclose(out_);
}

void LineTrace::Opening(const TComPort& port) {
    Line("open " + Shown(port.Port) + ": " + SettingsWords(SettingsOf(port)) + ", flow control " +
         FlowControlToStr(port.FlowControl.FlowControl()));
}

void LineTrace::Sent(const std::string& port, std::string_view bytes) {
    Burst(port, '>', bytes);
}

void LineTrace::Heard(const std::string& port, std::string_view bytes) {
    Burst(port, '<', bytes);
}

// (a burst that a slow line hands over a byte at a time is a line a byte)
void LineTrace::Burst(const std::string& port, char direction, std::string_view bytes) {
    if (bytes.empty()) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex, text;
    for (const char c : bytes) {
        // Unsigned first: where char is signed, a byte from 0x80 up would give a negative index
        // into kHex. 0x4F becomes "4F" and "O", 0x0D becomes "0D" and a dot.
        const auto b = static_cast<unsigned char>(c);
        if (!hex.empty()) hex += ' ';
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
        text += b >= 0x20 && b < 0x7F ? c : '.';
    }
    Line((namePorts_ ? Shown(port) + " " : std::string()) + direction + ' ' + hex + "  |" + text +
         "|");
}

void LineTrace::Line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (failed_) return;
    // Measured under the lock, so the times never run backwards from one line to the next. 1234567
    // microseconds are written as 1234.567 ms.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char when[32];
    std::snprintf(when, sizeof when, "%9lld.%03lld ms  ", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    const std::string line = when + text + "\n";
    // fwrite may only fill the buffer, so a full disk can show as late as the flush.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
        // (the trace is for looking at afterwards: the run goes on without it, and says so)
        failed_ = true;
        Emit(stderr,
             "tarvik-cli: the trace " + name_ + " could not be written (" + std::strerror(errno) +
                 "); the run goes on without it\n",
             0);
    }
}

std::unique_ptr<LineTrace> OpenTrace(const std::string& path, std::string& problem) {
    // The name is worded to fit Line's message: "the trace on standard error could not be
    // written".
    if (path == "-") return std::make_unique<LineTrace>(stderr, false, "on standard error");
    std::FILE* out = nullptr;
    if (const int err = OpenToWrite(path, out)) {
        problem = "--trace " + path + ": " + FileReason(err);
        return nullptr;
    }
    return std::make_unique<LineTrace>(out, true, path);
}

} // namespace tarvik::cli
