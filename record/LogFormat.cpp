#include "LogFormat.h"

#include "Cp1251.h"
#include "Nfc.h"
#include "Unicode.h"

#include <algorithm>
#include <tuple>

namespace tarvik::record {

std::string ReservationMark(std::uint64_t drawn, int count) {
    static const char* const kDigits = "0123456789abcdef";
    std::string mark;
    for (int i = 0; i < 12; ++i, drawn >>= 4)
        mark += kDigits[drawn & 15];
    return mark + "-" + std::to_string(count);
}

std::string TooLargeForALog() {
    return " is larger than 256 MiB: no log of this program";
}

std::string NotALineOfThisLog(int line) {
    return ": line " + std::to_string(line) + " is not a line of this log; mend or move the file";
}

LastLine ReadLastLine(std::string_view tail, char separator, Fields& fields) {
    LastLine last;
    if (tail.empty()) return last;
    last.whole = WholeLine(tail, separator, fields);
    if (!last.whole) last.cutShort = CutShortAddress(tail, separator, fields);
    return last;
}

std::string ReadOn(unsigned long long size, const ReadBytes& read, LogReader& reader,
                   const std::function<void(const LogLine&, const Fields&)>& each,
                   const std::function<void(std::string_view)>& took) {
    if (size > kMaxLogBytes) return TooLargeForALog();
    std::string bytes;
    while (reader.Taken() < size) {
        const unsigned long long before = reader.Taken();
        const auto want = std::min<unsigned long long>(size - before, kLogChunk);
        if (!read(before, static_cast<std::size_t>(want), bytes)) return {};
        reader.Feed(bytes, [&](const LogLine& line) { each(line, reader.LineFields()); });
        const auto taken = static_cast<std::size_t>(reader.Taken() - before);
        if (taken == 0) {
            // what is left is the last line, without its end; longer than a chunk, no line of
            // this log is
            if (bytes.size() == kLogChunk) return NotALineOfThisLog(reader.Lines() + 1);
            break;
        }
        if (took) took(std::string_view(bytes.data(), taken));
    }
    return {};
}

std::string ReadWholeLog(unsigned long long size, const ReadBytes& read, LogReader& reader,
                         const std::function<void(const LogLine&, const Fields&)>& each,
                         const std::function<void(char)>& cutShort) {
    if (std::string problem = ReadOn(size, read, reader, each); !problem.empty()) return problem;
    if (const int line = reader.ForeignLine(); line && !reader.ForeignOnlyAtEnd())
        return NotALineOfThisLog(line);
    Fields fields;
    const LastLine last = ReadLastLine(reader.Tail(), reader.Form().separator, fields);
    if (last.whole) each(*last.whole, fields);
    if (last.cutShort && cutShort) cutShort(*last.cutShort);
    if (reader.ForeignOnlyAtEnd() && reader.CutShortAtEnd() && cutShort)
        cutShort(*reader.CutShortAtEnd());
    return {};
}

std::optional<std::uint64_t> MarkStation(std::string_view mark) {
    if (!StationMark(mark)) return std::nullopt;
    std::uint64_t drawn = 0;
    for (int i = 11; i >= 0; --i) {
        const char c = mark[static_cast<std::size_t>(i)];
        drawn = drawn << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return drawn;
}

bool StationMark(std::string_view mark) {
    return mark.size() >= 14 && mark.size() <= 22 &&
           mark.find_first_not_of("0123456789abcdef") == 12 && mark[12] == '-' &&
           mark.find_first_not_of("0123456789", 13) == std::string_view::npos;
}

bool CutMark(std::string_view mark) {
    const std::size_t hex = std::min(mark.find_first_not_of("0123456789abcdef"), mark.size());
    if (hex == mark.size()) return hex > 0 && hex <= 12;
    return hex == 12 && mark.size() == 13 && mark[12] == '-';
}

std::string AddressUtf8(char address) {
    return text::Cp1251ToUtf8(std::string(1, address));
}

namespace {

constexpr std::string_view kHeader =
    "time,port,found,written,result,detail,reservation,unit,station";
// The header of logs written before reservations were marked (the first six), and before units
// and stations were (the first seven); their lines still read.
constexpr std::size_t kOldColumns = 6;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string WithSeparator(std::string_view header, char separator) {
    std::string h(header);
    std::replace(h.begin(), h.end(), ',', separator);
    return h;
}

// The address a field names: UTF-8 as written, or Windows-1251 when its line is not UTF-8 (a
// spreadsheet on Windows saves so).
// The address field's byte, the field read as UTF-8 when its whole line is.
std::optional<char> Address(bool utf8, const std::string& field) {
    // (no control character is an address: a zero there is a UTF-16 line read a byte at a time,
    // or a hole a crash left)
    if (field.size() == 1 && static_cast<unsigned char>(field[0]) < 0x80)
        return static_cast<unsigned char>(field[0]) >= 0x20 ? std::optional<char>(field[0])
                                                            : std::nullopt;
    const auto bytes = utf8 ? text::Utf8ToCp1251(field) : std::optional<std::string>(field);
    if (bytes && bytes->size() == 1 && static_cast<unsigned char>((*bytes)[0]) >= 0x20)
        return (*bytes)[0];
    return std::nullopt;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0; });
}

bool IsUtf8(std::string_view line) {
    if (IsAscii(line)) return true;
    for (std::size_t i = 0; i < line.size();)
        if (!text::NextUtf8(line, i)) return false;
    return true;
}

bool Utf8Line(const Fields& fields) {
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::string& f) { return IsUtf8(f); });
}

// One field as written: quoted where it must be. A line break would end the line early for
// every reader of the log (this one splits lines before fields, as most tools do): it is
// written as a blank.
std::string FieldText(const std::string& text, char separator) {
    const char special[] = {',', ';', '"', separator, '\r', '\n', '\0'};
    if (text.find_first_of(special) == std::string::npos) return text;
    const bool quote = text.find_first_of(std::string_view(special, 4)) != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c == '\r' || c == '\n' ? ' ' : c;
    }
    return quote ? out + "\"" : out;
}

// A line cut short begins as this program's lines do, with their time ("2026-12-01T10:00:00Z")
// or the first of its characters; a line a person wrote there does not.
bool LooksCutShort(std::string_view line, char separator) {
    const std::string_view first = line.substr(0, line.find(separator));
    return !first.empty() && first.size() <= 20 &&
           first.find_first_not_of("0123456789-T:Z") == std::string_view::npos;
}

} // namespace

std::string LogForm::Start() const {
    std::string bytes = Encoded(WithSeparator(kHeader, separator) + lineEnd);
    if (unit == 2)
        bytes.insert(0, bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    else if (!cp1251)
        bytes.insert(0, kUtf8Mark);
    return bytes;
}

std::string LogForm::Line(const Fields& fields) const {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += separator;
        text += FieldText(text::MixedToUtf8(fields[i]), separator);
    }
    for (std::size_t i = fields.size(); i < columns; ++i)
        text += separator;
    return Encoded(text + lineEnd);
}

std::string LogForm::Encoded(std::string_view utf8) const {
    // (a character Windows-1251 has no byte for, in a port's name, is a "?" there)
    if (cp1251) return text::Utf8ToCp1251Or(utf8, '?');
    return unit == 2 ? text::Utf8ToUtf16(utf8, bigEndian) : std::string(utf8);
}

bool LogForm::Holds(std::string_view utf8) const {
    return !cp1251 || text::Utf8ToCp1251(utf8).has_value();
}

namespace {
// A space other than the plain one: no-break, the typographer's, ideographic.
bool OtherSpace(char32_t c) {
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
// A character that shows nothing: zero-width ones, joiners, the word joiner and its kin, a
// byte-order mark, a soft hyphen, the Mongolian vowel separator, direction marks.
bool Invisible(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
           c == 0xAD || c == 0x180E || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}
} // namespace

std::string UnitAsRead(std::string_view utf8) {
    return text::Nfc(UnitTrimmed(utf8));
}

std::string_view UnitTrimmed(std::string_view utf8) {
    std::size_t from = utf8.size(), to = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const auto c = text::NextUtf8(utf8, i);
        if (!c) ++i; // (not text: kept, for UnitProblem to refuse)
        if (c && (*c == ' ' || OtherSpace(*c) || Invisible(*c))) continue;
        from = std::min(from, at);
        to = i;
    }
    return from < to ? utf8.substr(from, to - from) : std::string_view{};
}

namespace {
// How many digits a GS1 Application Identifier has, by its first two (GS1's own table of
// identifiers); 0 where none starts so.
std::size_t AiLength(std::string_view ai2) {
    const int n = (ai2[0] - '0') * 10 + (ai2[1] - '0');
    if (n <= 22 || n == 30 || n == 37 || n >= 90) return 2;
    if ((n >= 23 && n <= 25) || (n >= 40 && n <= 42) || n == 71) return 3;
    if ((n >= 31 && n <= 36) || n == 39 || n == 43 || n == 70 || n == 72 || (n >= 80 && n <= 82))
        return 4;
    return 0;
}
// The length of an element string's data where it is fixed by its AI's first two digits (no
// GS after it); 0 where it runs to a GS or the end.
std::size_t FixedDataLength(std::string_view ai2) {
    const int n = (ai2[0] - '0') * 10 + (ai2[1] - '0');
    if (n == 0) return 18;
    if (n >= 1 && n <= 3) return 14;
    if (n == 4) return 16;
    if (n >= 11 && n <= 19) return 6;
    if (n == 20) return 2;
    if (n >= 31 && n <= 36) return 6;
    if (n == 41) return 13;
    return 0;
}
constexpr char kGs = '\x1D';
} // namespace

Scan ReadScan(std::string_view scanned) {
    Scan scan;
    std::string_view text = scanned;
    bool gs1 = false;
    for (std::string_view aim : {"]d2", "]Q3", "]C1", "]e0"})
        if (text.substr(0, 3) == aim) {
            text.remove_prefix(3);
            gs1 = true;
            break;
        }
    gs1 |= text.find(kGs) != std::string_view::npos;
    if (!gs1) {
        scan.unit = std::string(scanned);
        return scan;
    }
    // (a scanner may send the leading FNC1 as a GS too)
    while (!text.empty() && text.front() == kGs)
        text.remove_prefix(1);
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    while (!text.empty()) {
        const std::size_t aiLength =
            text.size() >= 2 && digits(text.substr(0, 2)) ? AiLength(text.substr(0, 2)) : 0;
        if (aiLength == 0 || text.size() < aiLength || !digits(text.substr(0, aiLength))) {
            scan.problem = "a GS1 label that does not read as element strings (an AI where \"" +
                           std::string(text.substr(0, 8)) + "\" stands)";
            return scan;
        }
        const std::string_view ai = text.substr(0, aiLength);
        text.remove_prefix(aiLength);
        const std::size_t fixed = FixedDataLength(ai.substr(0, 2));
        std::size_t length = fixed ? fixed : std::min(text.find(kGs), text.size());
        if (length > text.size()) {
            scan.problem = "a GS1 label cut short (AI " + std::string(ai) + ")";
            return scan;
        }
        const std::string_view data = text.substr(0, length);
        text.remove_prefix(length);
        if (!text.empty() && text.front() == kGs) text.remove_prefix(1);
        if (ai == "21") scan.unit = std::string(data);
        if (ai == "01") scan.gtin = std::string(data);
    }
    if (scan.unit.empty())
        scan.problem = "a GS1 label without a serial number (AI 21): scan the unit's own label";
    return scan;
}

std::string UnitProblem(std::string_view utf8) {
    if (utf8.empty()) return "nothing was scanned";
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++chars) {
        const auto c = text::NextUtf8(utf8, i);
        if (!c || (*c >= 0xD800 && *c <= 0xDFFF)) return "it is not text (not UTF-8)";
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F))
            return *c == 0x1B ? "it holds an escape sequence" : "it holds a control character";
        if ((*c >= 0x202A && *c <= 0x202E) || (*c >= 0x2066 && *c <= 0x2069) || *c == 0x200E ||
            *c == 0x200F || *c == 0x2028 || *c == 0x2029 || *c == 0xFEFF)
            return "it holds a character that changes how text is shown";
        // (two numbers that look the same on a label and on screen are one unit)
        if (Invisible(*c)) return "it holds an invisible character (a zero-width one)";
        if (OtherSpace(*c)) return "it holds a space other than a plain one (a no-break space)";
    }
    if (chars > kUnitMaxChars)
        return "it is longer than " + std::to_string(kUnitMaxChars) + " characters";
    if (std::string_view("=+-@").find(utf8.front()) != std::string_view::npos)
        return std::string("it starts with \"") + utf8.front() +
               "\", which a spreadsheet takes for a formula";
    return {};
}

std::string LogForm::Decoded(std::string_view bytes) const {
    return unit == 2 ? text::Utf16ToUtf8(bytes, bigEndian) : std::string(bytes);
}

bool SplitFields(std::string_view line, char separator, Fields& fields) {
    std::size_t n = 1;
    fields.resize(std::max<std::size_t>(fields.size(), 1));
    fields[0].clear();
    bool quoted = false;
    // Whole runs of plain bytes are taken at once: a large log is read field by field, not
    // byte by byte.
    for (std::size_t i = 0; i < line.size();) {
        std::string& field = fields[n - 1];
        if (quoted) {
            const std::size_t q = std::min(line.find('"', i), line.size());
            field.append(line.substr(i, q - i));
            if (q == line.size()) break;
            if (q + 1 < line.size() && line[q + 1] == '"') {
                field += '"';
                i = q + 2;
            } else {
                quoted = false;
                i = q + 1;
            }
        } else if (line[i] == separator) {
            if (fields.size() <= n) fields.emplace_back();
            fields[n++].clear();
            ++i;
        } else if (line[i] == '"' && field.empty()) {
            quoted = true;
            ++i;
        } else {
            // (past a field's first byte a quote is a byte like any other)
            const std::size_t end = std::min(line.find(separator, i), line.size());
            field.append(line.substr(i, end - i));
            i = end;
        }
    }
    fields.resize(n);
    return !quoted;
}

std::optional<LogLine> ReadLine(std::string_view line, char separator, Fields& fields) {
    // A write past the end, where another program had cut the file shorter meanwhile (an
    // in-place save, a copytruncate), leaves a hole of zeros before what it wrote: that is read.
    // Zeros anywhere else are no text (blocks a crash left unwritten): no line.
    if (const std::size_t text = line.find_first_not_of('\0');
        text != 0 && text != std::string_view::npos)
        line.remove_prefix(text);
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    if (!SplitFields(line, separator, fields)) return std::nullopt;
    return LineOf(fields);
}

std::optional<LogLine> WholeLine(std::string_view line, char separator, Fields& fields) {
    const auto read = ReadLine(line, separator, fields);
    if (read && CutMark(read->reservation)) return std::nullopt;
    return read;
}

std::optional<LogLine> LineOf(const Fields& fields) {
    // A spreadsheet may leave the reservation column empty on the older lines, and the unit
    // and station columns on lines of runs without units.
    if (fields.size() < 6 || fields.size() > 9) return std::nullopt;
    LogLine read;
    for (std::string_view r : {kWriting, kVerified, kFailed, kDoubled, kUnknown, kTorn, kReleased})
        if (fields[4] == r) read.result = r;
    if (read.result.empty()) return std::nullopt;
    read.written = Address(Utf8Line(fields), fields[3]);
    if (fields.size() >= 7) read.reservation = fields[6];
    if (fields.size() >= 8) read.unit = UnitTrimmed(fields[7]);
    // a mark after a line cut short before its address names none
    if (!read.written && (read.result != kTorn || !fields[3].empty())) return std::nullopt;
    return read;
}

Fields FieldsUtf8(const Fields& fields) {
    if (Utf8Line(fields)) return fields;
    Fields utf8;
    for (const std::string& f : fields)
        utf8.push_back(text::Cp1251ToUtf8(f));
    return utf8;
}

std::optional<char> CutShortAddress(std::string_view line, char separator, Fields& fields) {
    SplitFields(line, separator, fields);
    if (fields.size() < 5) return std::nullopt;
    return Address(IsUtf8(line), fields[3]);
}

void LogReader::Feed(std::string_view bytes, const std::function<void(const LogLine&)>& each) {
    std::size_t start = 0;
    if (taken_ == 0 && !bytes.empty()) {
        // (text to go by: only its code page is kept, while the text does not tell it)
        form_ = {};
        form_.cp1251 = cp1251Kept_ = cp1251Was_;
        utf8Mark_ = false;
        for (const auto& [mark, unit, big] :
             {std::tuple<std::string_view, std::size_t, bool>{kUtf8Mark, 1, false},
              {"\xFF\xFE", 2, false},
              {"\xFE\xFF", 2, true}})
            if (bytes.starts_with(mark)) {
                start = mark.size();
                form_.unit = unit;
                form_.bigEndian = big;
                form_.cp1251 = cp1251Kept_ = false;
                utf8Mark_ = mark == kUtf8Mark;
                break;
            }
        taken_ = start;
    }
    const auto unitAt = [&](std::size_t i) -> unsigned {
        if (form_.unit == 1) return static_cast<unsigned char>(bytes[i]);
        const auto a = static_cast<unsigned char>(bytes[i]),
                   b = static_cast<unsigned char>(bytes[i + 1]);
        return form_.bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    const std::size_t u = form_.unit;
    if (skipLf_ && start + u <= bytes.size() && unitAt(start) == '\n') {
        // (the first line's CR was the last byte looked at: its LF tells the file's line end)
        if (lines_ == 1) form_.lineEnd = "\r\n";
        start += u;
        taken_ += u;
    }
    if (start + u <= bytes.size()) skipLf_ = false;
    std::size_t from = start;
    for (std::size_t i = start; i + u <= bytes.size(); i += u) {
        if (u == 1) {
            // (to the next line end at once)
            i = std::min(bytes.find_first_of("\r\n", i), bytes.size());
            if (i == bytes.size()) break;
        }
        const unsigned c = unitAt(i);
        if (c != '\n' && c != '\r') continue;
        std::size_t next = i + u;
        if (c == '\r') {
            if (next + u <= bytes.size() && unitAt(next) == '\n')
                next += u;
            else if (next + u > bytes.size())
                skipLf_ = true; // a LF may still follow
        }
        if (lines_ == 0) form_.lineEnd = c == '\n' ? "\n" : next - i == u ? "\r" : "\r\n";
        const std::string_view raw = bytes.substr(from, i - from);
        const std::string_view line =
            u == 1 ? raw : std::string_view(decoded_ = form_.Decoded(raw));
        if (!TakeLine(line, each)) {
            if (!run_) runAddress_.reset();
            runCut_ = (run_ ? runCut_ : true) &&
                      (LooksCutShort(line, form_.separator) || HeaderCutShort(line));
            if (!run_) run_ = lines_;
            // (the address the first of them names, when it got that far: in doubt)
            if (!runAddress_)
                if (const auto a = CutShortAddress(line, form_.separator, fields_)) runAddress_ = a;
        } else if (run_ && !blank_) {
            foreign_ = foreign_ ? foreign_ : run_;
            run_ = 0;
        }
        taken_ += next - from;
        from = next;
        i = next - u;
    }
    tailBytes_ = bytes.size() - from;
    tail_ = form_.Decoded(bytes.substr(from));
}

// A header cut short by a full disk (a new file's first write, inside its byte order mark too,
// or a station's that took a file for empty as another program saved a header into it): the
// next line appended marks it, as it marks any line cut short.
bool LogReader::HeaderCutShort(std::string_view line) {
    if (line.empty()) return false;
    for (char s : {',', ';', '\t'})
        if (WithSeparator(kHeader, s).starts_with(line) ||
            (lines_ == 1 &&
             (std::string(kUtf8Mark) + WithSeparator(kHeader, s)).starts_with(line))) {
            if (lines_ == 1) form_.separator = s;
            return true;
        }
    return false;
}

bool LogReader::IsHeader(std::string_view line) {
    // A new log's byte order mark is ours, wherever a tool moved it: before the header on any
    // line (a sort), or inside its first field (read unaware of the mark, written back with
    // every field quoted).
    std::string unmarked;
    if (line.starts_with(kUtf8Mark)) {
        line.remove_prefix(kUtf8Mark.size());
    } else if (line.starts_with('"') && line.substr(1).starts_with(kUtf8Mark)) {
        unmarked.assign(1, '"');
        unmarked.append(line.substr(1 + kUtf8Mark.size()));
        line = unmarked;
    }
    if (!line.starts_with("time") && !line.starts_with("\"time")) return false;
    for (char s : {',', ';', '\t'}) {
        if (lines_ > 1 && s != form_.separator) continue;
        if (!SplitFields(line, s, fields_) || fields_.size() < kOldColumns) continue;
        std::size_t matched = 0;
        for (std::string_view names = kHeader; matched < fields_.size(); ++matched) {
            const std::string_view name = names.substr(0, names.find(','));
            if (fields_[matched] != name) break;
            names.remove_prefix(std::min(names.size(), name.size() + 1));
        }
        if (matched != fields_.size()) continue;
        form_.separator = s;
        form_.columns = matched;
        return true;
    }
    return false;
}

bool LogReader::TakeLine(std::string_view line, const std::function<void(const LogLine&)>& each) {
    ++lines_;
    blank_ = false;
    // a second byte order mark, as a conversion that kept the first one leaves
    if (lines_ == 1 && line.starts_with(kUtf8Mark)) line.remove_prefix(kUtf8Mark.size());
    // (a mark a full disk cut short is still the mark of a UTF-8 file)
    if (lines_ == 1 && !line.empty() && kUtf8Mark.starts_with(line)) utf8Mark_ = true;
    if (form_.unit == 1 && !utf8Mark_ && (!form_.cp1251 || cp1251Kept_) && !IsAscii(line)) {
        form_.cp1251 = !IsUtf8(line);
        cp1251Kept_ = false;
    }
    if (IsHeader(line)) return true;
    auto read = ReadLine(line, form_.separator, fields_);
    if (read) read->number = lines_;
    // A torn mark forgives the lines right before it that are none of this log: a line cut
    // short, and the marks after it cut short in turn by a disk still full.
    // A mark that a full disk cut before its address forgives them still, and the address the
    // line cut short named is in doubt all the same.
    if (run_ && read && read->result == kTorn) {
        run_ = 0;
        if (!read->written && runAddress_) read->written = runAddress_;
    }
    if (!read) {
        // an empty line, or one of empty cells, is what a spreadsheet may leave (and a line end
        // written twice, where a full disk cut a UTF-16 one in its middle): it says nothing, and
        // keeps no line cut short before it from the mark after it
        blank_ = line.find_first_not_of(std::string(1, form_.separator) + " \t") ==
                 std::string_view::npos;
        return blank_;
    }
    each(*read);
    return true;
}

std::string LogReader::Appending(const std::vector<Fields>& lines, const std::string& now) const {
    std::string bytes;
    if (taken_ == 0 && tail_.empty()) bytes = form_.Start(); // nothing yet: a new log
    // A last line without its end is ended first, and one that was cut short is marked so: the
    // file stays readable to every later run.
    if (!tail_.empty() || tailBytes_ > 0 || ForeignOnlyAtEnd()) {
        if (tailBytes_ % form_.unit) bytes += '\0';
        if (!tail_.empty() || tailBytes_ > 0) bytes += form_.Encoded(form_.lineEnd);
        Fields scratch;
        if (tail_.empty() || !WholeLine(tail_, form_.separator, scratch)) {
            auto torn = CutShortAddress(tail_, form_.separator, scratch);
            if (!torn && ForeignOnlyAtEnd()) torn = runAddress_;
            bytes += form_.Line({now, lines.empty() ? "" : lines.front()[1], "",
                                 torn ? AddressUtf8(*torn) : "", std::string(kTorn),
                                 "the line before was cut short"});
        }
    }
    for (const Fields& line : lines)
        bytes += form_.Line(line);
    return bytes;
}

} // namespace tarvik::record
