#include "ProvisionLog.h"

#include "Cp1251.h"
#include "Output.h"

#include <ctime>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

namespace {

constexpr std::string_view kHeader = "time,port,found,written,result,detail";

std::string Utf8(char address) {
    return proto::Cp1251ToUtf8(std::string(1, address));
}

// One line (its end taken off) split into fields. A line cut short may leave a quote open:
// `closed` tells whether it did not.
std::vector<std::string> CsvFields(std::string_view line, char separator, bool& closed) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    closed = !quoted;
    return fields;
}

std::string Header(char separator) {
    std::string h(kHeader);
    for (char& c : h)
        if (c == ',') c = separator;
    return h;
}

// The address a field names: UTF-8 as written, or Windows-1251 when its line is not UTF-8 (a
// spreadsheet on Windows saves so).
std::optional<char> Address(std::string_view line, const std::string& field) {
    const bool utf8 = AsUtf8(line) == line;
    const auto bytes = utf8 ? proto::Utf8ToCp1251(field) : std::optional<std::string>(field);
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

} // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

ProvisionLog::ProvisionLog(const std::string& path) : path_(path) {
    if (path.empty()) return;
    if (const int err = file_.Open(path)) Fail(err);
    Locked lock(*this);
    if (read_ == 0 && tail_.empty()) Write(std::string(kHeader) + "\r\n");
}

ProvisionLog::Locked::Locked(ProvisionLog& log) : log_(log) {
    if (!log_.Enabled()) return;
    if (const int err = log_.file_.Lock()) {
        if (Interrupted()) throw Stopped{};
        log_.Fail(err);
    }
    try {
        log_.Refresh();
    } catch (...) {
        log_.file_.Unlock();
        throw;
    }
}

ProvisionLog::Locked::~Locked() {
    if (log_.Enabled()) log_.file_.Unlock();
}

void ProvisionLog::Record(const std::string& port, char found, char written,
                          std::string_view result, const std::string& detail) {
    if (!Enabled()) {
        state_[written] = std::string(result);
        return;
    }
    // A last line without its end is ended first, and one that was cut short is marked so:
    // the file stays readable to every later run. Lines take the file's own separator.
    const auto row = [this](const std::vector<std::string>& fields) {
        std::string text;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += separator_;
            text += CsvField(fields[i]);
        }
        return text + "\r\n";
    };
    std::string text;
    if (!tail_.empty()) {
        text = "\r\n";
        if (!Parse(tail_)) {
            const auto torn = TornAddress(tail_);
            text += row({UtcNow(), port, "", torn ? Utf8(*torn) : "", std::string(kTorn),
                         "the line before was cut short"});
        }
    }
    Write(text + row({UtcNow(), port, Utf8(found), Utf8(written), std::string(result), detail}));
}

bool ProvisionLog::Is(char address, std::string_view result) const {
    const auto at = state_.find(address);
    return at != state_.end() && at->second == result;
}

void ProvisionLog::Fail(int err) const {
    throw LogError{path_ + ": " + SystemReason(err)};
}

void ProvisionLog::Write(const std::string& text) {
    const int err = file_.Append(text);
    // Whatever reached the file counts, even when the rest did not.
    Refresh();
    if (err) Fail(err);
}

// Takes in the lines added since the last look. A last line without its end is read as far as
// it goes.
void ProvisionLog::Refresh() {
    std::string bytes;
    if (const int err = file_.ReadFrom(read_, bytes)) Fail(err);
    if (read_ == 0 && bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
        read_ = 3;
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (Take(std::string_view(bytes).substr(start, nl - start))) {
            badStart_ = start;
            badEnd_ = nl;
        }
        read_ += nl + 1 - start;
    }
    tail_ = bytes.substr(start);
    if (badLine_ && !tail_.empty()) {
        // cut short, and the mark after it cut short too: the disk was still full
        Torn(badLine_, std::string_view(bytes).substr(badStart_, badEnd_ - badStart_));
        badLine_ = 0;
    }
    if (badLine_)
        throw LogError{path_ + ": line " + std::to_string(badLine_) +
                       " is not a line of this log; mend or move the file"};
    if (tail_.empty() || tail_ == toldTail_) return;
    toldTail_ = tail_;
    // A last line that reads as a whole one lacks only its end: it counts as written.
    if (const auto whole = Parse(tail_)) {
        if (whole->written) state_[*whole->written] = std::string(whole->result);
    } else {
        Torn(lines_ + 1, tail_);
    }
}

// Takes one whole line in; gives true when it is no line of this log (yet: a mark after it that
// it was cut short forgives it).
bool ProvisionLog::Take(std::string_view line) {
    ++lines_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (lines_ == 1) {
        for (char s : {',', ';'})
            if (line == Header(s)) {
                separator_ = s;
                return false;
            }
    }
    const auto parsed = Parse(line);
    if (badLine_) {
        if (!parsed || parsed->result != kTorn) return false;
        badLine_ = 0;
    }
    if (!parsed) {
        // an empty line, or one of empty cells, is what a spreadsheet may leave
        if (line.find_first_not_of(std::string(1, separator_) + " \t") == std::string::npos)
            return false;
        badLine_ = lines_;
        return true;
    }
    if (parsed->written) state_[*parsed->written] = std::string(parsed->result);
    return false;
}

// A line cut short by a crash, a kill or a full disk: the address it names is in doubt.
void ProvisionLog::Torn(int line, std::string_view text) {
    std::string note = path_ + ": line " + std::to_string(line) +
                       " was cut short (a crash, a kill or a full disk)";
    if (const auto torn = TornAddress(text)) {
        state_[*torn] = std::string(kTorn);
        note += "; " + Utf8(*torn) + " is in doubt and is not given again";
    }
    notes_.push_back(note);
}

// The address a line cut short names, when it got past that field.
std::optional<char> ProvisionLog::TornAddress(std::string_view line) const {
    bool closed = false;
    const auto fields = CsvFields(line, separator_, closed);
    if (fields.size() < 5) return std::nullopt;
    return Address(line, fields[3]);
}

// A line of this log; nullopt for anything else.
std::optional<ProvisionLog::Line> ProvisionLog::Parse(std::string_view line) const {
    bool closed = false;
    const auto fields = CsvFields(line, separator_, closed);
    if (!closed || fields.size() != 6) return std::nullopt;
    Line parsed;
    for (std::string_view r : {kWriting, kVerified, kFailed, kTorn})
        if (fields[4] == r) parsed.result = r;
    if (parsed.result.empty()) return std::nullopt;
    parsed.written = Address(line, fields[3]);
    // a mark after a line cut short before its address names none
    if (!parsed.written && (parsed.result != kTorn || !fields[3].empty())) return std::nullopt;
    return parsed;
}

} // namespace tarvik::cli
