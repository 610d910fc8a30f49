/*
 * Turns the bytes of a log into evidence about each address, and answers from it whether that
 * address is still held. Add decodes a file, splits it and hands its usable lines to Take, which
 * files each under its address by result and mark; Taken and Lines only look up what has been
 * gathered. Evidence piles up across calls, so both files must be added before asking: a release
 * in one may settle a reservation in the other, in either order. Text is brought to Windows-1251
 * first so that an address is one char.
 */
#include "Reading.h"

#include <vector>

namespace tarvik::sim {

namespace {

// A character as the byte Windows-1251 gives it; what the batches never use as '?'.
char Byte(unsigned code) {
    if (code < 0x80) return static_cast<char>(code);
    // The 64 letters stand in the same order in both sets: U+0410 becomes 0xC0 and U+044F becomes
    // 0xFF.
    if (code >= 0x410 && code <= 0x44F) return static_cast<char>(0xC0 + (code - 0x410));
    if (code == 0x2116) return static_cast<char>(0xB9); // №
    return '?';
}

// The text in Windows-1251 bytes, whatever form the file is in.
std::string Decoded(const std::string& bytes) {
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string out;
    if (bytes.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
        const bool little = u(0) == 0xFF;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out += Byte(little ? u(i) | u(i + 1) << 8 : u(i) << 8 | u(i + 1));
        return out;
    }
    std::size_t i = bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF ? 3 : 0;
    // UTF-8 when every byte past ASCII is part of a well-formed sequence
    bool utf8 = true;
    for (std::size_t j = i; j < bytes.size() && utf8;) {
        const unsigned c = u(j);
        // A zero, for a four-byte lead or a stray continuation byte, makes the whole file
        // Windows-1251. So does a Windows-1251 0xC0 before a comma: it looks like a two-byte lead,
        // but 0x2C does not continue it.
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (!n || j + n > bytes.size()) {
            // (a sequence cut at the very end is a line cut short, not another encoding)
            utf8 = n && j + n > bytes.size();
            break;
        }
        for (std::size_t k = 1; k < n; ++k)
            utf8 &= (u(j + k) & 0xC0) == 0x80;
        j += n;
    }
    if (!utf8) return bytes.substr(i);
    while (i < bytes.size()) {
        const unsigned c = u(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < bytes.size()) {
            out += Byte((c & 0x1F) << 6 | (u(i + 1) & 0x3F));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < bytes.size()) {
            out += Byte((c & 0x0F) << 12 | (u(i + 1) & 0x3F) << 6 | (u(i + 2) & 0x3F));
            i += 3;
        } else {
            // The check above has passed, so this is what remains of a sequence cut at the end of
            // the file.
            out += '?';
            ++i;
        }
    }
    return out;
}

// A separator inside quotes is text and a doubled quote is one quote: a,"b,""c""" gives a and
// b,"c". An empty line still gives one empty field.
std::vector<std::string> Fields(const std::string& line, char separator) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Results that keep an address held until a release answers them.
const std::set<std::string> kDoubts = {"unknown", "doubled", "torn"};
const std::set<std::string> kResults = {"writing", "verified", "failed",  "unknown",
                                        "doubled", "torn",     "released"};

} // namespace

void Reading::Add(const std::string& bytes) {
    const std::string text = Decoded(bytes);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            at = text.size();
            // The marker travels with the line to the loop below, which takes it off again before
            // the text is used.
            lines.back() += '\x01'; // (no end: cut short)
        } else {
            at = end + 1;
        }
    }
    char separator = ',';
    for (std::string& line : lines) {
        const bool cut = !line.empty() && line.back() == '\x01';
        if (cut) line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // (zeros where a save cut the file shorter under a line being appended)
        line.erase(0, line.find_first_not_of('\0'));
        if (line.empty() || line.find('\0') != std::string::npos) continue;
        // The header shows the separator as the character after "time": "time;port" gives ';'. It
        // holds for the lines after it, until another header.
        if (line.starts_with("time") && line.size() > 4 && line.find("port") != std::string::npos) {
            separator = line[4];
            continue;
        }
        Take(line, separator, cut);
    }
}

void Reading::Take(const std::string& line, char separator, bool lastCut) {
    const std::vector<std::string> f = Fields(line, separator);
    ++lines_;
    // Counted above all the same, so LinesRead includes lines that name no address.
    if (f.size() < 4 || f[3].size() != 1) return; // (names no address)
    const char address = f[3][0];
    Of& of = of_[address];
    const std::string result = f.size() > 4 ? f[4] : "";
    const std::string mark = f.size() > 6 ? f[6] : "";
    // A line cut short, or one whose result or mark a full disk cut, says the address was
    // being written.
    const bool cutMark =
        !mark.empty() && (mark.find('-') == std::string::npos || mark.back() == '-');
    // Six fields are enough because lines without a mark end at the detail; a result cut to
    // "verif" is not in the set and garbles the address.
    const bool whole = !lastCut && kResults.contains(result) && f.size() >= 6 && !cutMark;
    if (!whole) {
        of.garbled = true;
        return;
    }
    // A marked line is known by address, mark and result, so a copy saved with another separator
    // is not counted again. Without a mark only the same text counts as the same line.
    if (seen_.emplace(address, mark, result, mark.empty() ? line : "").second)
        ++count_[{address, result}];
    if (result == "verified") {
        of.verified = true;
    } else if (result == "released") {
        of.bareReleased = true;
        of.released.insert(mark);
    } else if (kDoubts.contains(result)) {
        if (mark.empty())
            ++of.bareDoubts;
        else
            of.doubts.insert(mark);
    } else if (mark.empty()) {
        // Only "writing" and "failed" get this far. Without marks they cannot be paired, so they
        // are merely counted: two writings and one failure leave the address taken.
        ++(result == "writing" ? of.bareWritings : of.bareOutcomes);
    } else {
        (result == "writing" ? of.reserved : of.failed).insert(mark);
    }
}

bool Reading::Taken(char address) const {
    const auto at = of_.find(address);
    if (at == of_.end()) return false;
    const Of& of = at->second;
    // Checked before any release, so a release never frees a verified address.
    if (of.verified) return true;
    // (a release frees what it names by its mark; one of any mark frees what has none)
    if (!of.bareReleased && (of.garbled || of.bareDoubts || of.bareWritings > of.bareOutcomes))
        return true;
    for (const std::string& m : of.doubts)
        if (!of.released.contains(m)) return true;
    // A reservation is settled by a failure or a release of the same mark, whereas a doubt above
    // needs the release.
    for (const std::string& m : of.reserved)
        if (!of.failed.contains(m) && !of.released.contains(m)) return true;
    return false;
}

int Reading::Lines(char address, const std::string& result) const {
    const auto at = count_.find({address, result});
    return at == count_.end() ? 0 : at->second;
}

} // namespace tarvik::sim
