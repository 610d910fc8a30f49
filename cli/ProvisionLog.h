#pragma once
// provision's record of which sensor got which address: a CSV file that several stations may
// share, read as people will have handled it (saved again by a spreadsheet, cut short by a
// crash or a full disk) and written a line at a time, each on the disk before what it records.

#include "Console.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::cli {

// The log cannot be read or written; the run stops (exit 74).
struct LogError {
    std::string message;
};
// Ctrl+C while waiting for another station to let go of the log.
struct Stopped {};

// The results a line records. "writing" is on the disk before the sensor is written; its
// outcome follows in a line of its own. "torn" follows a line that was cut short.
inline constexpr std::string_view kWriting = "writing";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kTorn = "torn";

std::string UtcNow();

class ProvisionLog {
  public:
    // An empty path: no file, the run's own records only.
    explicit ProvisionLog(const std::string& path);

    // The last line for an address counts: verified is given, writing (a reservation with no
    // outcome) or a line cut short is in doubt, failed is free again.
    bool Given(char address) const { return Is(address, kVerified); }
    bool InDoubt(char address) const { return Is(address, kWriting) || Is(address, kTorn); }
    bool Taken(char address) const { return Given(address) || InDoubt(address); }

    // What was found of lines cut short since last asked, for the technician.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }

    // The file's lock, held for a scope, with what the other stations wrote since taken in.
    class Locked {
      public:
        explicit Locked(ProvisionLog& log);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

      private:
        ProvisionLog& log_;
    };

    // Appends one line, under the lock; LogError when it is not on the disk.
    void Record(const std::string& port, char found, char written, std::string_view result,
                const std::string& detail);

  private:
    struct Line {
        std::string_view result;
        std::optional<char> written;
    };

    bool Enabled() const { return !path_.empty(); }
    bool Is(char address, std::string_view result) const;
    [[noreturn]] void Fail(int err) const;
    void Write(const std::string& text);
    void Refresh();
    bool Take(std::string_view line);
    void Torn(int line, std::string_view text);
    std::optional<Line> Parse(std::string_view line) const;
    std::optional<char> TornAddress(std::string_view line) const;

    std::string path_;
    SharedFile file_;
    unsigned long long read_ = 0; // the bytes of the whole lines taken in
    int lines_ = 0;
    int badLine_ = 0; // a line that is none of this log, unless a mark follows
    std::size_t badStart_ = 0, badEnd_ = 0;
    char separator_ = ',';
    std::string tail_, toldTail_; // a last line without its end
    std::map<char, std::string> state_;
    std::vector<std::string> notes_;
};

} // namespace tarvik::cli
