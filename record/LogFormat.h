#pragma once
// The text of provision's log: a CSV file with a header, one line for each reservation and each
// outcome, as people will have handled it (opened and saved by a spreadsheet in UTF-16, with
// semicolons, with Macintosh line ends, sorted, cut short by a crash or a full disk). Bytes in,
// lines out, a piece at a time; lines in, bytes out in the file's own encoding, separator and
// line ends. Nothing here touches a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::record {

// The results a line records. "writing" (a reservation) is on the disk before the sensor is
// written; its outcome follows in a line of its own, with the same reservation mark. "doubled"
// (a second sensor answered the write) and "unknown" (no read-back) leave the address in doubt.
// "torn" follows a line that was cut short. "released" is a technician's word, by hand, that no
// sensor holds an address in doubt: one line for each reservation it settles (with that
// reservation's mark), or one of its own where none is open; it settles the doubts without a
// mark too (lines cut short, lines of older logs, the torn lines that tell of lines lost).
inline constexpr std::string_view kWriting = "writing";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kDoubled = "doubled";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kTorn = "torn";
inline constexpr std::string_view kReleased = "released";

// An address byte (Windows-1251) as UTF-8, as a line and a message write it.
std::string AddressUtf8(char address);

// A station's reservation mark: twelve hex digits drawn once a run, a dash, and the count of
// the run's reservations.
std::string ReservationMark(std::uint64_t drawn, int count);
// Whether a mark is the start of a station's mark, cut short: a line cut in its last field (a
// crash or a full disk as it was written, then ended by the next line appended) reads as a whole
// line with a mark of its own. Its hex digits short of twelve, or nothing after the dash; a cut
// inside the count cannot be told by its shape.
bool CutMark(std::string_view mark);

// Whether a mark is a station's, whole: what ReservationMark makes (a line a person or a
// garbled write made may carry anything there).
bool StationMark(std::string_view mark);
// The number a station's mark was drawn from, as far as its twelve digits keep it (48 bits);
// nullopt for a mark that is no station's.
std::optional<std::uint64_t> MarkStation(std::string_view mark);

// The longest unit serial number, in characters.
inline constexpr std::size_t kUnitMaxChars = 64;
// Why `utf8` cannot be a unit's serial number (or a station's name) in the log: empty, not
// UTF-8, a control character or an escape sequence (a scanner set wrong, a key pressed with
// it), a character that turns text around, longer than kUnitMaxChars, or starting as a
// spreadsheet formula does ("=", "+", "-", "@"), which the log, opened in one, would run. Empty
// when it can.
std::string UnitProblem(std::string_view utf8);
// A unit's serial number as a person reads it: the blanks and invisible characters at its ends
// (plain, no-break, thin and ideographic spaces; zero-width characters, a byte-order mark,
// direction marks) show nothing on a label or a screen, and are taken off. UnitProblem refuses
// them inside; and it is composed as Unicode's NFC, so that "é" typed as one character or as "e"
// and an accent is one unit. What a station compares and records, and what a log's lines are
// grouped by.
std::string UnitAsRead(std::string_view utf8);
// Only its ends taken off (a line's field, to be read as above where it is compared).
std::string_view UnitTrimmed(std::string_view utf8);

// What a scan names: the unit's serial number, and for a GS1 label (a DataMatrix, QR or
// GS1-128 code, its AIM symbology identifier "]d2", "]Q3", "]C1" or "]e0" in front, or GS
// separating its element strings) the serial number of its AI 21 and its GTIN (AI 01), when it
// has one. `problem`: why it names no unit (a GS1 scan without a serial number, or one that does
// not read as element strings), for the technician; else empty, the unit still to be judged by
// UnitProblem.
struct Scan {
    std::string unit;
    std::string gtin;
    std::string problem;
};
Scan ReadScan(std::string_view scanned);

// A line's fields in order: time, port, found, written, result, detail, reservation, unit,
// station (UTF-8). Lines of logs older than the reservation marks have the first six; lines of
// runs without units, and of logs older than them, the first seven.
using Fields = std::vector<std::string>;

// What a line of the log says, as far as the ledger cares.
struct LogLine {
    std::string_view result;      // one of the results above
    std::optional<char> written;  // the address (a Windows-1251 byte); none on a "torn" mark
    std::string_view reservation; // empty on the lines of older logs
    std::string_view unit = {};   // the unit's serial number; empty on a run without units
    int number = 0;               // its line in the file; 0 for a line not read from one
};

// How a log is written, as its bytes show: every line added is written the same way. A new log
// is UTF-8 with a byte order mark (so that a spreadsheet opens it as UTF-8), CR LF and commas.
struct LogForm {
    std::size_t unit = 1; // bytes a character unit: 2 for UTF-16
    bool bigEndian = false;
    bool cp1251 = false; // a line that is not UTF-8 was read, and no UTF-8 byte order mark
    std::string lineEnd = "\r\n";
    char separator = ','; // or ';', or a tab (Excel's "Unicode Text")
    // The header's columns: every line is written at least as wide (its last fields empty), so
    // that a strict reader (PostgreSQL's COPY, DuckDB, csvkit) takes it. An older log's header
    // is kept as it is.
    std::size_t columns = 9;

    // A new log's first bytes: its byte order mark, and the header.
    std::string Start() const;
    // A line of `fields` with its end, encoded: each field quoted where it must be, and as
    // UTF-8 (bytes that are not are taken as Windows-1251, as the reader takes them); empty
    // fields after them up to the header's width.
    std::string Line(const Fields& fields) const;
    std::string Encoded(std::string_view utf8) const;
    // Whether every character of `utf8` is written as itself (a Windows-1251 log has no byte
    // for most of them, and would write "?").
    bool Holds(std::string_view utf8) const;
    std::string Decoded(std::string_view bytes) const;
};

// Splits one line (its end taken off, as UTF-8 or Windows-1251 text) into `fields` (kept from
// call to call: a large log is read without an allocation a line); gives false when a quote was
// left open (a line cut short in a quoted field).
bool SplitFields(std::string_view line, char separator, Fields& fields);
// A line of this log, its fields left in `fields`; nullopt for anything else.
std::optional<LogLine> ReadLine(std::string_view line, char separator, Fields& fields);
// A line of this log that is whole: not one cut short in its mark.
std::optional<LogLine> WholeLine(std::string_view line, char separator, Fields& fields);
// What a line's fields say (fields as ReadLine leaves them, or a line to be written).
std::optional<LogLine> LineOf(const Fields& fields);
// A line's fields as UTF-8 text, whichever encoding its file holds it in: as they are when the
// whole line is UTF-8, else taken as Windows-1251 (as its address is).
Fields FieldsUtf8(const Fields& fields);
// The address a line cut short names, when it got past that field.
std::optional<char> CutShortAddress(std::string_view line, char separator, Fields& fields);

// No log of this program is larger; a file that is, is none.
inline constexpr unsigned long long kMaxLogBytes = 256ull << 20;
// A log is read a chunk at a time: memory for one, whatever its size; a last line without its
// end that is longer is no line of a log.
inline constexpr std::size_t kLogChunk = 1 << 20;

// What makes a file no log, in the words every reader of it gives right after the file's name
// ("the log sensors.csv: line 3 is not ...").
std::string TooLargeForALog();
std::string NotALineOfThisLog(int line);

// What a last line without its end says, by the one rule every reader has: a whole line of the
// log lacking only its end (it counts as written: `whole`), or a line cut short (a crash, a kill,
// a full disk), with the address it names when it got that far (in doubt).
struct LastLine {
    std::optional<LogLine> whole;
    std::optional<char> cutShort;
};
LastLine ReadLastLine(std::string_view tail, char separator, Fields& fields);

class LogReader;
using ReadBytes =
    std::function<bool(unsigned long long offset, std::size_t max, std::string& bytes)>;
// The lines of a log from where `reader` is up to `size`, a chunk at a time, so that reading a
// large log takes no more memory than what its lines say: each line to `each` with its fields,
// the bytes of each chunk that gave whole lines to `took`. A last line without its end stays
// in the reader's Tail. `read` gives up to `max` bytes from `offset` on (false: the file failed,
// and the reading ends). Gives what makes the file no log (TooLargeForALog, a line longer than
// a chunk: NotALineOfThisLog), or empty.
std::string ReadOn(unsigned long long size, const ReadBytes& read, LogReader& reader,
                   const std::function<void(const LogLine&, const Fields&)>& each,
                   const std::function<void(std::string_view)>& took = {});
// A log read whole from its start, as a station reads it: every line to `each` with its fields
// (a last line without its end by ReadLastLine), an address in a line cut short to
// `cutShort`. `read` gives up to `max` bytes from `offset` on (false: the file failed, and the
// reading ends). Gives what makes the file no log (TooLargeForALog, NotALineOfThisLog), or empty.
std::string ReadWholeLog(unsigned long long size, const ReadBytes& read, LogReader& reader,
                         const std::function<void(const LogLine&, const Fields&)>& each,
                         const std::function<void(char)>& cutShort = {});

// A log's bytes taken in as they come, a piece at a time, from the first byte on. A new reader
// starts over (the file is another, or was rewritten).
class LogReader {
  public:
    LogReader() = default;
    // A file read again from its start (rewritten, or another at the same path) keeps the form
    // it was read in where its text shows none: empty, it is written as before; without a byte
    // order mark and with nothing but ASCII, its code page stays.
    explicit LogReader(const LogForm& was) : form_(was), cp1251Was_(was.cp1251) {}

    // Takes the whole lines at the start of `bytes`, the bytes that follow what was taken, and
    // gives each line of this log to `each` (its fields in LineFields() meanwhile). Any line end is
    // one: CR LF, LF, or CR alone as "CSV (Macintosh)" has it.
    void Feed(std::string_view bytes, const std::function<void(const LogLine&)>& each);

    // Bytes taken: the byte order mark and the whole lines (a LF after a CR at the end of what
    // was fed, when it came).
    unsigned long long Taken() const { return taken_; }
    int Lines() const { return lines_; }
    const LogForm& Form() const { return form_; }
    const Fields& LineFields() const { return fields_; }
    // The first line that is none of this log, unless a "torn" mark right after it (and after
    // any such lines that follow it) forgave it; 0 while there is none.
    int ForeignLine() const { return foreign_ ? foreign_ : run_; }
    // Whether such lines are only the last whole ones, each of them the start of a line of this
    // log: a line cut short and ended by the next line appended, whose mark a disk still full
    // cut short in turn (or cut right after its line end). The next lines appended put a
    // "torn" mark after them.
    bool ForeignOnlyAtEnd() const { return !foreign_ && run_ && runCut_; }
    // The address the first of those lines names, when it got that far (in doubt); the torn
    // mark after them gives it too when a full disk cut the mark before its own.
    std::optional<char> CutShortAtEnd() const { return run_ ? runAddress_ : std::nullopt; }
    // What follows the last whole line, without its end (as UTF-8 text), and its bytes.
    const std::string& Tail() const { return tail_; }
    std::size_t TailBytes() const { return tailBytes_; }

    // The bytes that add `lines` after everything fed, to be written at Taken() + TailBytes():
    // a new log's header when there was nothing, and a last line without its end ended first,
    // with a "torn" mark (at `now`, on the first line's port) when it is no whole line (a mark
    // cut short makes none), or after lines that are none of this log at the end.
    std::string Appending(const std::vector<Fields>& lines, const std::string& now) const;

  private:
    // Whether `line` is the header, quoted or not, wherever sorting put it; the first line
    // tells the separator.
    bool IsHeader(std::string_view line);
    bool HeaderCutShort(std::string_view line);
    // Takes one whole line; false when it is none of this log (yet: a mark after it that it was
    // cut short forgives it).
    bool TakeLine(std::string_view line, const std::function<void(const LogLine&)>& each);

    LogForm form_;
    bool cp1251Was_ = false;  // the code page of the form it was read in before
    bool cp1251Kept_ = false; // cp1251Was_ taken until a line that is not ASCII tells
    unsigned long long taken_ = 0;
    bool skipLf_ = false; // the last line ended in CR at the end of what was fed
    bool utf8Mark_ = false;
    int lines_ = 0;
    int foreign_ = 0;
    int run_ = 0;         // the first of the lines that are none of this log right before here
    bool runCut_ = false; // each of them the start of a line of this log
    bool blank_ = false;  // the line last taken was empty
    std::optional<char> runAddress_;
    std::string tail_;
    std::size_t tailBytes_ = 0;
    Fields fields_;
    std::string decoded_; // the UTF-16 line last read, as UTF-8
};

} // namespace tarvik::record
