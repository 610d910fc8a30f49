#pragma once
// provision's record of which sensor got which address: a CSV file that several stations may
// share, read as people will have handled it (opened, sorted, mended or saved over by an editor
// or a spreadsheet, cut short by a crash or a full disk) and written a line at a time, each on the
// disk before what it records. The file at the path is the record: it is checked under the lock
// before every line, and a station never forgets a line it wrote.

#include "Console.h"
#include "StallWatch.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::cli {

// The log cannot be read or written, or is gone; the run stops (exit 74).
struct LogError {
    std::string message;
};
// Ctrl+C while waiting for another station to let go of the log.
struct Stopped {};

// The results a line records. "writing" (a reservation) is on the disk before the sensor is
// written; its outcome follows in a line of its own, with the same reservation mark. "doubled"
// (a second sensor answered the write) and "unknown" (no read-back) leave the address in doubt.
// "torn" follows a line that was cut short.
inline constexpr std::string_view kWriting = "writing";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kDoubled = "doubled";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kTorn = "torn";

std::string UtcNow();

class ProvisionLog {
  public:
    // An empty path: no file, the run's own records only.
    explicit ProvisionLog(const std::string& path);
    // Opens the file, making it when missing; nothing is read before the first lock.
    void Open();

    // No row order decides: an address is given when any line says verified; in doubt when a
    // reservation of it has no outcome, an outcome says doubled or unknown, or a line naming it
    // was cut short; free when every reservation has its outcome and none verified it.
    bool Given(char address) const;
    bool InDoubt(char address) const;
    bool Taken(char address) const { return Given(address) || InDoubt(address); }

    // What was found of lines cut short since last asked, for the technician.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }
    // Told once when a wait for the lock lasts (who holds it, where the system says), and once
    // when the file's disk or server has not answered for 3 s; called on another thread then,
    // while this one waits inside the call.
    std::function<void(const std::string&)> OnWaiting;

    // The file's lock, held for a scope, with the file at the path checked and what the other
    // stations wrote since taken in.
    class Locked {
      public:
        explicit Locked(ProvisionLog& log);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

      private:
        ProvisionLog& log_;
    };

    // Under the lock: `address` reserved for the sensor that answered `found`, on the disk;
    // gives the reservation's mark for its outcome. LogError when it is not on the disk.
    std::string Reserve(const std::string& port, char found, char address);
    void Conclude(const std::string& reservation, const std::string& port, char found, char address,
                  std::string_view result, const std::string& detail);

  private:
    struct Entry {
        bool verified = false;
        bool doubt = false;
        int bareWritings = 0, bareOutcomes = 0; // lines of logs older than the marks
        std::set<std::string> reserved, concluded;
    };
    struct Line {
        std::string_view result;
        std::optional<char> written;
        std::string_view reservation;
    };
    struct Own {
        std::string reservation;
        std::string_view result;
        std::vector<std::string> fields;
    };

    bool Enabled() const { return !path_.empty(); }
    [[noreturn]] void Fail(int err) const;
    void Lock();
    void CheckPath();
    void Reopen();
    void Refresh(bool locked);
    void Restart();
    void TakeLines(std::string_view bytes);
    bool Take(std::string_view line);
    void TakeLine(const Line& line);
    void Apply(const Line& line);
    void Torn(int line, std::string_view text);
    void Append(const std::vector<Own>& lines);
    std::string Row(const std::vector<std::string>& fields) const;
    std::string Encoded(std::string_view text) const;
    std::string Decoded(std::string_view bytes) const;
    std::optional<Line> Parse(std::string_view line) const;
    std::optional<char> TornAddress(std::string_view line) const;

    std::string path_;
    SharedFile file_;
    // How the file is written, as found in it.
    std::size_t unit_ = 1; // bytes a character unit: 2 for UTF-16
    bool bigEndian_ = false;
    std::string lineEnd_ = "\r\n";
    char separator_ = ',';
    // What was taken in: the bytes of the whole lines, and copies of the first and last of them
    // to see a file rewritten in place.
    unsigned long long read_ = 0;
    std::string head_, last_;
    bool skipLf_ = false; // the last line ended in CR at the end of what was there
    int lines_ = 0;
    int badLine_ = 0;             // a line that is none of this log, unless a mark follows
    std::string tail_, toldTail_; // a last line without its end (as text)
    std::size_t tailBytes_ = 0;
    std::map<char, Entry> state_;
    std::vector<std::string> notes_;
    // Every line this run wrote, and which of them the file holds since it was last read whole.
    std::vector<Own> own_;
    std::set<std::string> seenOwn_;
    std::string station_;
    mutable std::vector<std::string> fields_; // of the line last split
    std::string decoded_;                     // the UTF-16 line last read, as UTF-8
    int reservations_ = 0;
    int reopens_ = 0;                           // while the lock is held
    StallWatch watch_{std::chrono::seconds(3)}; // last: its thread ends before the rest goes
};

} // namespace tarvik::cli
