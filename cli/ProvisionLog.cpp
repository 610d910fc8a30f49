#include "ProvisionLog.h"

#include "Cp1251.h"
#include "Output.h"
#include "Unicode.h"

#include <chrono>
#include <ctime>
#include <random>

namespace tarvik::cli {

namespace {

constexpr std::string_view kHeader = "time,port,found,written,result,detail,reservation";
// The header of logs written before reservations were marked; their lines still read.
constexpr std::string_view kOldHeader = "time,port,found,written,result,detail";
// A log is a text a person can open: anything larger is no log of ours.
constexpr unsigned long long kMaxBytes = 256ull << 20;
// The copies kept of the first and the last bytes read.
constexpr std::size_t kWindow = 4096;
// What is read at a time.
constexpr std::size_t kChunk = 1 << 20;
// A file replaced again and again while a line is written to it: the run stops.
constexpr int kMaxReopens = 8;

// One line (its end taken off) split into fields. A line cut short may leave a quote open:
// `closed` tells whether it did not.
void CsvFields(std::string_view line, char separator, bool& closed,
               std::vector<std::string>& fields) {
    // (the strings are kept from line to line: a large log is read without an allocation a line)
    std::size_t n = 1;
    fields.resize(std::max<std::size_t>(fields.size(), 1));
    fields[0].clear();
    const auto next = [&] {
        if (fields.size() <= n) fields.emplace_back();
        fields[n++].clear();
    };
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields[n - 1] += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields[n - 1] += c;
            }
        } else if (c == '"' && fields[n - 1].empty()) {
            quoted = true;
        } else if (c == separator) {
            next();
        } else {
            fields[n - 1] += c;
        }
    }
    closed = !quoted;
    fields.resize(n);
}

std::string WithSeparator(std::string_view header, char separator) {
    std::string h(header);
    for (char& c : h)
        if (c == ',') c = separator;
    return h;
}

// The address a field names: UTF-8 as written, or Windows-1251 when its line is not UTF-8 (a
// spreadsheet on Windows saves so).
std::optional<char> Address(std::string_view line, const std::string& field) {
    if (field.size() == 1 && static_cast<unsigned char>(field[0]) < 0x80) return field[0];
    bool utf8 = true;
    for (std::size_t i = 0; utf8 && i < line.size();)
        utf8 = text::NextUtf8(line, i).has_value();
    const auto bytes = utf8 ? text::Utf8ToCp1251(field) : std::optional<std::string>(field);
    if (bytes && bytes->size() == 1) return (*bytes)[0];
    return std::nullopt;
}

// One field as written: quoted where it must be.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",;\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A mark no other station makes: a random part drawn once a run, and a count.
std::string StationMark() {
    std::random_device device;
    std::seed_seq seed{
        device(), device(),
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())};
    std::mt19937_64 random(seed);
    static const char* const kDigits = "0123456789abcdef";
    std::string mark;
    for (std::uint64_t n = random(), i = 0; i < 12; ++i, n >>= 4)
        mark += kDigits[n & 15];
    return mark;
}

} // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

ProvisionLog::ProvisionLog(const std::string& path) : path_(path), station_(StationMark()) {
    if (path.empty()) return;
    watch_.OnStall = [this] {
        if (OnWaiting)
            OnWaiting("the log " + path_ +
                      " cannot be reached: its disk or file server does not answer; waiting "
                      "for it (Ctrl+C ends once it answers).");
    };
}

void ProvisionLog::Open() {
    if (!Enabled()) return;
    // (on a share, an open may wait for the server to call back what another client holds)
    StallWatch::Scope busy(watch_);
    if (const int err = file_.Open(path_, true)) Fail(err);
}

bool ProvisionLog::Given(char address) const {
    const auto at = state_.find(address);
    return at != state_.end() && at->second.verified;
}

bool ProvisionLog::InDoubt(char address) const {
    const auto at = state_.find(address);
    if (at == state_.end() || at->second.verified) return false;
    const Entry& e = at->second;
    if (e.doubt || e.bareWritings > e.bareOutcomes) return true;
    for (const auto& r : e.reserved)
        if (!e.concluded.contains(r)) return true;
    return false;
}

ProvisionLog::Locked::Locked(ProvisionLog& log) : log_(log) {
    if (!log_.Enabled()) return;
    StallWatch::Scope busy(log_.watch_);
    // The bulk of what is new is read before the lock is taken: the others wait only for what
    // came in meanwhile.
    log_.Refresh(false);
    log_.Lock();
    log_.reopens_ = 0;
    try {
        log_.CheckPath();
        log_.Refresh(true);
    } catch (...) {
        log_.file_.Unlock();
        throw;
    }
}

ProvisionLog::Locked::~Locked() {
    if (!log_.Enabled()) return;
    StallWatch::Scope busy(log_.watch_);
    log_.file_.Unlock();
}

void ProvisionLog::Lock() {
    const int err = file_.Lock([this](long holder) {
        if (!OnWaiting) return;
        watch_.Say([&] {
            OnWaiting("the log " + path_ + " is held by another station" +
                      (holder > 0 ? " (process " + std::to_string(holder) + " on this PC)" : "") +
                      "; waiting for it to let go. Ctrl+C ends.");
        });
    });
    if (err) {
        if (Interrupted()) throw Stopped{};
        Fail(err);
    }
}

std::string ProvisionLog::Reserve(const std::string& port, char found, char address) {
    const std::string mark = station_ + "-" + std::to_string(++reservations_);
    Conclude(mark, port, found, address, kWriting, {});
    return mark;
}

void ProvisionLog::Conclude(const std::string& reservation, const std::string& port, char found,
                            char address, std::string_view result, const std::string& detail) {
    Own line{reservation,
             result,
             {UtcNow(), port, AddressUtf8(found), AddressUtf8(address), std::string(result), detail,
              reservation}};
    own_.push_back(line);
    if (Enabled()) {
        try {
            StallWatch::Scope busy(watch_);
            Append({line});
        } catch (const LogError&) {
            // not written: the act it would record is not done either
            own_.pop_back();
            throw;
        }
    }
    Apply(Line{result, address, reservation});
}

void ProvisionLog::Fail(int err) const {
    throw LogError{"the log " + path_ + ": " + FileReason(err)};
}

// Under the lock: the file the path names is the one held, or it is opened (and read whole).
void ProvisionLog::CheckPath() {
    for (int tries = 0;; ++tries) {
        SharedFile::PathNames names{};
        if (const int err = file_.CheckPath(path_, names)) Fail(err);
        if (names == SharedFile::PathNames::kThisFile) return;
        if (names == SharedFile::PathNames::kNothing || tries == kMaxReopens)
            throw LogError{"the log " + path_ +
                           " was removed or moved away; nothing is given without it. Put it "
                           "back, or start again with --log naming where it is"};
        Reopen();
    }
}

void ProvisionLog::Reopen() {
    file_.Unlock();
    if (const int err = file_.Open(path_, false)) {
        if (err == 2) // ENOENT, ERROR_FILE_NOT_FOUND: gone between the look and the open
            throw LogError{"the log " + path_ + " was removed or moved away"};
        Fail(err);
    }
    Restart();
    Lock();
}

// Everything is read again from the start: the file is another, or was rewritten.
void ProvisionLog::Restart() {
    read_ = 0;
    head_.clear();
    last_.clear();
    skipLf_ = false;
    lines_ = 0;
    badLine_ = 0;
    tail_.clear();
    toldTail_.clear();
    tailBytes_ = 0;
    unit_ = 1;
    bigEndian_ = false;
    lineEnd_ = "\r\n";
    separator_ = ',';
    state_.clear();
    seenOwn_.clear();
    // what this run wrote holds whatever became of the file
    for (const Own& o : own_)
        Apply(Line{o.result, Address(o.fields[3], o.fields[3]), o.reservation});
}

// Takes in the lines added since the last look; read whole again when the file got shorter or
// what was read changed. Under the lock, a last line without its end is read as far as it goes,
// a line that is none of this log stops the run, and lines of this run the file lacks are
// written again.
void ProvisionLog::Refresh(bool locked) {
    unsigned long long size = 0;
    if (const int err = file_.Size(size)) Fail(err);
    if (size > kMaxBytes)
        throw LogError{"the log " + path_ + " is larger than 256 MiB: no log of this program"};
    std::string bytes;
    if (size < read_) Restart();
    if (read_ > 0 && head_.size() < read_) {
        if (const int err = file_.ReadAt(0, head_.size(), bytes)) Fail(err);
        if (bytes != head_) Restart();
    }
    if (const int err = file_.ReadAt(read_ - last_.size(), last_.size(), bytes)) Fail(err);
    if (bytes != last_) Restart();
    // A chunk at a time, so that reading a large log takes no more memory than its state.
    do {
        const auto want = std::min<unsigned long long>(size - read_, kChunk);
        if (const int err = file_.ReadAt(read_, static_cast<std::size_t>(want), bytes)) Fail(err);
        const unsigned long long before = read_;
        TakeLines(bytes);
        if (read_ == before) {
            // what is left is the last line, without its end; longer than a chunk, no line of
            // this log is
            if (bytes.size() == kChunk)
                throw LogError{"the log " + path_ + ": line " + std::to_string(lines_ + 1) +
                               " is not a line of this log; mend or move the file"};
            break;
        }
    } while (read_ < size);
    if (!locked) return;

    if (badLine_)
        throw LogError{"the log " + path_ + ": line " + std::to_string(badLine_) +
                       " is not a line of this log; mend or move the file"};
    if (!tail_.empty() && tail_ != toldTail_) {
        toldTail_ = tail_;
        // A last line that reads as a whole one lacks only its end: it counts as written.
        if (const auto whole = Parse(tail_))
            TakeLine(*whole);
        else
            Torn(lines_ + 1, tail_);
    }
    std::vector<Own> missing;
    for (const Own& o : own_)
        if (!seenOwn_.contains(o.reservation + std::string(o.result))) missing.push_back(o);
    // (an empty file gets its header)
    if (!missing.empty() || size == 0) Append(missing);
}

// Whole lines from `bytes` (what follows the part read), in the file's own encoding; any line
// end is one: CR LF, LF, or CR alone as "CSV (Macintosh)" has it.
void ProvisionLog::TakeLines(std::string_view bytes) {
    const unsigned long long base = read_;
    std::size_t start = 0;
    if (read_ == 0) {
        for (const auto& [mark, unit, big] :
             {std::tuple<std::string_view, std::size_t, bool>{"\xEF\xBB\xBF", 1, false},
              {"\xFF\xFE", 2, false},
              {"\xFE\xFF", 2, true}})
            if (bytes.starts_with(mark)) {
                start = mark.size();
                unit_ = unit;
                bigEndian_ = big;
                break;
            }
        read_ = start;
    }
    const auto unitAt = [&](std::size_t i) -> unsigned {
        if (unit_ == 1) return static_cast<unsigned char>(bytes[i]);
        const auto a = static_cast<unsigned char>(bytes[i]),
                   b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian_ ? (a << 8 | b) : (b << 8 | a);
    };
    const std::size_t u = unit_;
    if (skipLf_ && start + u <= bytes.size() && unitAt(start) == '\n') {
        start += u;
        read_ += u;
    }
    if (start + u <= bytes.size()) skipLf_ = false;
    std::size_t from = start;
    for (std::size_t i = start; i + u <= bytes.size(); i += u) {
        const unsigned c = unitAt(i);
        if (c != '\n' && c != '\r') continue;
        std::size_t end = i;
        std::size_t next = i + u;
        if (c == '\r') {
            if (next + u <= bytes.size() && unitAt(next) == '\n')
                next += u;
            else if (next + u > bytes.size())
                skipLf_ = true; // a LF may still follow
        }
        if (lines_ == 0) lineEnd_ = c == '\n' ? "\n" : next - i == u ? "\r" : "\r\n";
        const std::string_view raw = bytes.substr(from, end - from);
        if (Take(unit_ == 1 ? raw : std::string_view(decoded_ = Decoded(raw))))
            badLine_ = badLine_ ? badLine_ : lines_;
        read_ += next - from;
        from = next;
        i = next - u;
    }
    tailBytes_ = bytes.size() - from;
    tail_ = Decoded(bytes.substr(from));
    // The copies that show a rewrite: the first bytes, and the last ones taken in.
    const std::string_view taken = bytes.substr(0, static_cast<std::size_t>(read_ - base));
    if (head_.size() < kWindow) head_ += taken.substr(0, kWindow - head_.size());
    last_ += taken.substr(taken.size() > kWindow ? taken.size() - kWindow : 0);
    if (last_.size() > kWindow) last_.erase(0, last_.size() - kWindow);
}

std::string ProvisionLog::Decoded(std::string_view bytes) const {
    return unit_ == 2 ? text::Utf16ToUtf8(bytes, bigEndian_) : std::string(bytes);
}

std::string ProvisionLog::Encoded(std::string_view text) const {
    return unit_ == 2 ? text::Utf8ToUtf16(text, bigEndian_) : std::string(text);
}

// Takes one whole line in; gives true when it is no line of this log (yet: a mark after it that
// it was cut short forgives it).
bool ProvisionLog::Take(std::string_view line) {
    ++lines_;
    if (lines_ == 1) {
        for (char s : {',', ';'})
            if (line == WithSeparator(kHeader, s) || line == WithSeparator(kOldHeader, s)) {
                separator_ = s;
                return false;
            }
    }
    const auto parsed = Parse(line);
    if (badLine_ && parsed && parsed->result == kTorn && badLine_ == lines_ - 1) badLine_ = 0;
    if (!parsed) {
        // an empty line, or one of empty cells, is what a spreadsheet may leave
        return line.find_first_not_of(std::string(1, separator_) + " \t") != std::string::npos;
    }
    TakeLine(*parsed);
    return false;
}

// A line read from the file; the run's own are noted as there.
void ProvisionLog::TakeLine(const Line& line) {
    if (line.reservation.starts_with(station_))
        seenOwn_.insert(std::string(line.reservation) + std::string(line.result));
    Apply(line);
}

void ProvisionLog::Apply(const Line& line) {
    if (!line.written) return;
    Entry& e = state_[*line.written];
    if (e.verified) return;
    if (line.result == kVerified) {
        e = Entry{};
        e.verified = true;
        return;
    }
    if (line.result == kTorn || line.result == kDoubled || line.result == kUnknown) e.doubt = true;
    if (line.result == kTorn) return;
    if (line.reservation.empty())
        ++(line.result == kWriting ? e.bareWritings : e.bareOutcomes);
    else
        (line.result == kWriting ? e.reserved : e.concluded).emplace(line.reservation);
}

// A line cut short by a crash, a kill or a full disk: the address it names is in doubt.
void ProvisionLog::Torn(int line, std::string_view text) {
    std::string note = path_ + ": line " + std::to_string(line) +
                       " was cut short (a crash, a kill or a full disk)";
    if (const auto torn = TornAddress(text)) {
        state_[*torn].doubt = true;
        note += "; " + AddressUtf8(*torn) + " is in doubt and is not given again";
    }
    notes_.push_back(note);
}

std::string ProvisionLog::Row(const std::vector<std::string>& fields) const {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += separator_;
        text += CsvField(fields[i]);
    }
    return text + lineEnd_;
}

// Under the lock: appends lines, and makes sure the file at the path has them; LogError when
// they are not on the disk there.
void ProvisionLog::Append(const std::vector<Own>& lines) {
    std::string text;
    if (read_ == 0 && tail_.empty()) {
        // an empty file: a new log
        if (unit_ == 2) text = bigEndian_ ? "\xFE\xFF" : "\xFF\xFE";
        text += Encoded(WithSeparator(kHeader, separator_) + lineEnd_);
    }
    // A last line without its end is ended first, and one that was cut short is marked so:
    // the file stays readable to every later run. Lines take the file's own separator.
    if (!tail_.empty() || tailBytes_ > 0) {
        if (tailBytes_ % unit_) text += '\0';
        std::string end = lineEnd_;
        if (!Parse(tail_)) {
            const auto torn = TornAddress(tail_);
            end += Row({UtcNow(), lines.empty() ? "" : lines.front().fields[1], "",
                        torn ? AddressUtf8(*torn) : "", std::string(kTorn),
                        "the line before was cut short"});
        }
        text += Encoded(end);
    }
    for (const Own& o : lines)
        text += Encoded(Row(o.fields));
    const int err = file_.Append(text, read_ + tailBytes_);
    // Whatever reached the file counts, even when the rest did not.
    Refresh(false);
    if (err) Fail(err);
    SharedFile::PathNames names{};
    if (const int e = file_.CheckPath(path_, names)) Fail(e);
    if (names == SharedFile::PathNames::kThisFile) return;
    // The file was saved over or moved while we wrote: the lines go into the one the path
    // names now, unless it has them (read whole, it gets every line of this run it lacks).
    if (++reopens_ > kMaxReopens)
        throw LogError{"the log " + path_ + " is replaced again and again; nothing is given"};
    CheckPath();
    Refresh(true);
}

// The address a line cut short names, when it got past that field.
std::optional<char> ProvisionLog::TornAddress(std::string_view line) const {
    bool closed = false;
    CsvFields(line, separator_, closed, fields_);
    if (fields_.size() < 5) return std::nullopt;
    return Address(line, fields_[3]);
}

// A line of this log; nullopt for anything else.
std::optional<ProvisionLog::Line> ProvisionLog::Parse(std::string_view line) const {
    bool closed = false;
    auto& fields = fields_;
    CsvFields(line, separator_, closed, fields);
    // A spreadsheet may leave the reservation column empty on the older lines.
    if (!closed || fields.size() < 6 || fields.size() > 7) return std::nullopt;
    Line parsed;
    for (std::string_view r : {kWriting, kVerified, kFailed, kDoubled, kUnknown, kTorn})
        if (fields[4] == r) parsed.result = r;
    if (parsed.result.empty()) return std::nullopt;
    parsed.written = Address(line, fields[3]);
    if (fields.size() == 7) parsed.reservation = fields[6];
    // a mark after a line cut short before its address names none
    if (!parsed.written && (parsed.result != kTorn || !fields[3].empty())) return std::nullopt;
    return parsed;
}

} // namespace tarvik::cli
