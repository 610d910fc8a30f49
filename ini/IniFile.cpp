#include "IniFile.h"

#include "Cp1251.h"
#include "Fold.h"
#include "IniFileIO.h"
#include "Unicode.h"

#include <cstdint>

namespace tarvik {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

struct Line {
    std::size_t begin = 0; // offset of the first byte
    std::size_t end = 0;   // offset of the line end (CR LF, LF, or the end of the content)
    std::size_t next = 0;  // offset of the next line
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name; // section or key name
    std::size_t valueBegin = 0;
};

// A UTF-8 byte-order mark that an editor put before the first line belongs to no line; it is
// kept wherever the content is copied.
std::size_t ContentStart(std::string_view content) {
    return content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// Reads the line at `pos`. Lines are looked at one at a time and nothing is kept, so a huge
// file costs one pass and no memory beyond itself.
Line LineAt(std::string_view content, std::size_t pos) {
    Line line;
    line.begin = pos;
    const std::size_t nl = content.find('\n', pos);
    line.next = nl == std::string_view::npos ? content.size() : nl + 1;
    line.end = nl == std::string_view::npos ? content.size() : nl;
    if (line.end > line.begin && content[line.end - 1] == '\r') --line.end;
    const std::string_view text = content.substr(line.begin, line.end - line.begin);
    const std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Section;
            line.name = Trim(trimmed.substr(1, close - 1));
        }
    } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
        line.name = Trim(text.substr(0, eq));
        if (!line.name.empty()) {
            line.kind = Line::Key;
            std::size_t v = line.begin + eq + 1;
            while (v < line.end && IsBlank(content[v]))
                ++v;
            line.valueBegin = v;
        }
    }
    return line;
}

// The offset of the first line after the header of the first section of that name.
std::optional<std::size_t> FindSection(std::string_view content, std::string_view section) {
    for (std::size_t pos = ContentStart(content); pos < content.size();) {
        const Line l = LineAt(content, pos);
        if (l.kind == Line::Section && text::SameFolded(l.name, section)) return l.next;
        pos = l.next;
    }
    return std::nullopt;
}

// The value of `key` in the section whose lines start at `body`.
std::optional<std::string> LookupIn(std::string_view content, std::size_t body,
                                    std::string_view key) {
    for (std::size_t pos = body; pos < content.size();) {
        const Line l = LineAt(content, pos);
        if (l.kind == Line::Section) break;
        if (l.kind == Line::Key && text::SameFolded(l.name, key)) {
            std::string_view value = Trim(content.substr(l.valueBegin, l.end - l.valueBegin));
            // Installers and hand-written files quote values: one enclosing pair is dropped
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return std::string(value.substr(0, kIniValueMax));
        }
        pos = l.next;
    }
    return std::nullopt;
}

// An existing file keeps its own line ends; a file without any takes the platform's.
std::string_view LineEnd(std::string_view content) {
    const std::size_t nl = content.find('\n');
    if (nl == std::string_view::npos) return ini::kNewLineEnd;
    return nl > 0 && content[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Notepad's "Unicode" and "Unicode big endian".
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

} // namespace

std::optional<std::string> IniLookup(std::string_view content, std::string_view section,
                                     std::string_view key) {
    const auto body = FindSection(content, section);
    return body ? LookupIn(content, *body, key) : std::nullopt;
}

std::string IniUpdate(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::string_view eol = LineEnd(content);
    std::string out;
    out.reserve(content.size() + key.size() + value.size() + section.size() + 8);
    const auto body = FindSection(content, section);
    if (!body) {
        out.append(content);
        if (out.size() > ContentStart(content) && out.back() != '\n') out.append(eol);
        if (out.size() > ContentStart(content)) out.append(eol);
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
        return out;
    }
    // The key goes after the section's last line that is not blank (its header at least), so a
    // blank line before the next section stays where it was.
    std::size_t lastNext = *body;
    for (std::size_t pos = *body; pos < content.size();) {
        const Line l = LineAt(content, pos);
        if (l.kind == Line::Section) break;
        if (l.kind == Line::Key && text::SameFolded(l.name, key)) {
            out.append(content.substr(0, l.valueBegin));
            out.append(value);
            out.append(content.substr(l.end));
            return out;
        }
        if (!Trim(content.substr(l.begin, l.end - l.begin)).empty()) {
            lastNext = l.next;
        }
        pos = l.next;
    }
    out.append(content.substr(0, lastNext));
    if (content[lastNext - 1] != '\n')
        out.append(eol); // the section ended the file without a line end
    out.append(key).append("=").append(value).append(eol);
    out.append(content.substr(lastNext));
    return out;
}

EIniFileException::EIniFileException(const std::string& path, int systemError)
    : std::runtime_error("Unable to write to " + path), systemError_(systemError) {}

// A file saved as "Unicode" (UTF-16 with its byte-order mark, as Notepad and Windows' own
// settings functions write it), or as "Unicode big endian", is held as UTF-8 and written back
// as it came: one encoding in the file, every character of it kept. The program's texts are
// Windows-1251 and are converted at the edge.
const std::string& TIniFile::Content() {
    if (!content_) {
        content_ = ini::ReadAll(path_);
        bigEndian_ = content_->starts_with(kUtf16BigMark);
        utf16_ = bigEndian_ || content_->starts_with(kUtf16Mark);
        if (utf16_) content_ = text::Utf16ToUtf8(std::string_view(*content_).substr(2), bigEndian_);
    }
    return *content_;
}

std::string TIniFile::Text(std::string_view bytes) const {
    return utf16_ ? text::Cp1251ToUtf8(bytes) : std::string(bytes);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) {
    const std::string& content = Content();
    const std::string sectionText = Text(section), keyText = Text(key);
    // The settings are read key after key from one section: find it once.
    if (!sectionBody_ || !text::SameFolded(sectionText, sectionName_)) {
        sectionName_ = sectionText;
        sectionBody_ = FindSection(content, sectionText).value_or(std::string::npos);
    }
    auto value = *sectionBody_ == std::string::npos ? std::nullopt
                                                    : LookupIn(content, *sectionBody_, keyText);
    if (value && utf16_) value = text::Utf8ToCp1251(*value); // none: not one of ours
    return value ? *value : std::string(fallback);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) {
    return ParseInteger(ReadString(section, key, "")).value_or(fallback);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A group of writes starts from the file as it is now: someone may have edited it since
    // it was read.
    if (!dirty_) content_.reset();
    const std::string& content = Content(); // first: it tells how the file is encoded
    content_ = IniUpdate(content, Text(section), Text(key), Text(value));
    sectionBody_.reset();
    dirty_ = true;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::UpdateFile() {
    if (!dirty_) return;
    const std::string bytes = utf16_ ? std::string(bigEndian_ ? kUtf16BigMark : kUtf16Mark) +
                                           text::Utf8ToUtf16(*content_, bigEndian_)
                                     : *content_;
    if (int err = ini::ReplaceContent(path_, bytes)) throw EIniFileException(path_, err);
    dirty_ = false;
}

std::optional<int> ParseInteger(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (s.starts_with('$')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && text::FoldLatin(c) >= 'A' && text::FoldLatin(c) <= 'F')
            d = static_cast<unsigned>(text::FoldLatin(c) - 'A' + 10);
        else
            return std::nullopt;
        n = n * base + d;
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    // Decimal must fit; hexadecimal may use all 32 bits ($FFFFFFFF is -1).
    if (base == 10 && n > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
    const auto bits = static_cast<std::uint32_t>(negative ? (~n + 1) : n);
    return static_cast<std::int32_t>(bits);
}

} // namespace tarvik
