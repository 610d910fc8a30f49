#include "Trace.h"

#include "ComStrings.h"
#include "Console.h"
#include "Find.h"
#include "Output.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tarvik::cli {

LineTrace::LineTrace(std::FILE* out, bool owned, std::string name)
    : out_(out), owned_(owned), name_(std::move(name)) {}

LineTrace::~LineTrace() {
    if (owned_) std::fclose(out_);
}

namespace {
// A UTC time to the microsecond: "2027-01-04T13:33:42.123456Z", or the time of day alone.
std::string Utc(std::chrono::system_clock::time_point t, bool withDate) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    char text[48] = "";
    // (gmtime's one buffer: every call is under the trace's lock)
    if (const std::tm* tm = std::gmtime(&seconds))
        std::strftime(text, sizeof text, withDate ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", tm);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(us % 1000000));
    return std::string(text) + fraction + (withDate ? "Z" : "");
}
} // namespace

void LineTrace::Started() {
    std::string when;
    {
        const std::lock_guard lock(mutex_);
        when = Utc(startedAt_, true);
    }
    Line("tarvik-cli started " + when + " (UTC); the times below are " +
         (wallClock_ ? "UTC times of day" : "milliseconds since then"));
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
    std::string line;
    if (wallClock_) {
        line = Utc(std::chrono::system_clock::now(), false) + "  " + text + "\n";
    } else {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        char when[32];
        std::snprintf(when, sizeof when, "%9lld.%03lld ms  ", static_cast<long long>(us / 1000),
                      static_cast<long long>(us % 1000));
        line = when + text + "\n";
    }
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
        // (the trace is for looking at afterwards: the run goes on without it, and says so)
        failed_ = true;
        Emit(stderr,
             "tarvik-cli: the trace " + name_ + " could not be written (" + std::strerror(errno) +
                 "); the run goes on without it\n",
             0);
    }
}

namespace {
// The first file of `keepOff` that `kind` is, by identity, not by name.
const KeptFile* Kept(const PathKind& kind, const std::vector<KeptFile>& keepOff) {
    if (kind.id.empty()) return nullptr;
    for (const KeptFile& kept : keepOff)
        if (KindOfPath(kept.path).id == kind.id) return &kept;
    return nullptr;
}
} // namespace

std::unique_ptr<LineTrace> OpenTrace(const std::string& path, const std::vector<KeptFile>& keepOff,
                                     std::string& problem, int& code) {
    if (path == "-") return std::make_unique<LineTrace>(stderr, false, "on standard error");
    const auto refuse = [&](const std::string& why) -> std::unique_ptr<LineTrace> {
        problem = "--trace " + Shown(path) + ": " + why;
        code = kUsage;
        return nullptr;
    };
    const auto overwrites = [&](const KeptFile& kept) {
        return refuse("that is " + kept.what + " (" + Shown(kept.path) +
                      "); a trace would write over it. Give the trace a file of its own");
    };
    const PathKind was = KindOfPath(path);
    if (was.what == PathKind::kFolder) return refuse("a folder; the trace is a file of its own");
    // (a terminal or pipe the program was handed as standard output or error is the user's)
    if (was.what == PathKind::kOther && (was.id.empty() || (was.id != KindOfStream(stdout).id &&
                                                            was.id != KindOfStream(stderr).id)))
        return refuse("a device or a pipe (a trace there would go into a port or another "
                      "program); give a file, or - for standard error");
    if (const KeptFile* kept = Kept(was, keepOff)) return overwrites(*kept);
    std::FILE* out = nullptr;
    if (const int err = OpenToWrite(path, out)) {
        problem = "--trace " + Shown(path) + ": " + FileReason(err);
        code = kOutputFailure;
        return nullptr;
    }
    // A name that named nothing may be a new name of a file kept off that is itself still to be
    // made (the log by another path, before its first run): now that both exist, they are told
    // apart; the file made here is taken away again.
    if (was.what == PathKind::kNothing)
        if (const KeptFile* kept = Kept(KindOfStream(out), keepOff)) {
            std::fclose(out);
            RemoveFile(path);
            return overwrites(*kept);
        }
    return std::make_unique<LineTrace>(out, true, path);
}

} // namespace tarvik::cli
