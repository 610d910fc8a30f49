// provision's log: any bytes as a log, read whole and in two pieces, give the same lines; lines
// of any fields added to it, in its own form, read back as written and say the same of every
// address as the lines they came from.
#include "Cp1251.h"
#include "Ledger.h"
#include "LogFormat.h"
#include "Unicode.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tarvik;
using namespace tarvik::record;

namespace {

struct Read {
    std::vector<Fields> lines;
    std::vector<std::pair<std::string_view, std::optional<char>>> said; // result, address
    LogForm form;
    int foreign = 0;
    std::string tail;
};

Read ReadLog(const std::string& file, std::size_t cut) {
    Read r;
    LogReader reader;
    const auto each = [&](const LogLine& line) {
        r.lines.push_back(reader.LineFields());
        r.said.emplace_back(line.result, line.written);
    };
    reader.Feed(std::string_view(file).substr(0, cut), each);
    reader.Feed(std::string_view(file).substr(reader.Taken()), each);
    r.form = reader.Form();
    r.foreign = reader.ForeignLine();
    r.tail = reader.Tail();
    return r;
}

bool Same(const Read& a, const Read& b) {
    return a.lines == b.lines && a.form.unit == b.form.unit &&
           a.form.bigEndian == b.form.bigEndian && a.form.lineEnd == b.form.lineEnd &&
           a.form.separator == b.form.separator && a.foreign == b.foreign && a.tail == b.tail;
}

// A field as a log in `form` holds it: UTF-8 (other bytes taken as Windows-1251), line breaks
// as blanks; in UTF-16 as that holds UTF-8, in a Windows-1251 log as Windows-1251.
std::string Held(const std::string& field, const LogForm& form) {
    std::string text = text::MixedToUtf8(field);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    if (form.cp1251) return text::Utf8ToCp1251Or(text, '?');
    return form.unit == 2
               ? text::Utf16ToUtf8(text::Utf8ToUtf16(text, form.bigEndian), form.bigEndian)
               : text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = bytes.size() * data[1] / 256;

    // The bytes as a scan: what it names is a part of it, and what a person reads of that is
    // read so again.
    const Scan scan = ReadScan(bytes);
    if (scan.problem.empty() && scan.unit.size() > bytes.size()) std::abort();
    const std::string unit = UnitAsRead(scan.unit);
    if (UnitAsRead(unit) != unit) std::abort();
    UnitProblem(unit);

    // The bytes as a log: the same read whole and in two pieces.
    const Read raw = ReadLog(bytes, bytes.size());
    if (!Same(raw, ReadLog(bytes, cut))) std::abort();

    // Lines made of the same bytes (fields split at 0x1F, seven a line; the result and address
    // taken from their fields' first bytes), added after them.
    static const std::string_view kResults[] = {kWriting, kVerified, kFailed,
                                                kDoubled, kUnknown,  kTorn};
    std::vector<Fields> rows;
    Fields row;
    std::string field;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\x1F') {
            // (no field the program writes holds a zero: a zero in a line is none of the log)
            field += bytes[i] == '\0' ? ' ' : bytes[i];
            continue;
        }
        const char first = field.empty() ? '1' : field[0];
        // (an address is never a control character: provision refuses those)
        if (row.size() == 3)
            field = text::Cp1251ToUtf8(
                std::string(1, static_cast<unsigned char>(first) < 0x20 ? '1' : first));
        if (row.size() == 4) field = kResults[static_cast<unsigned char>(first) % 6];
        row.push_back(field);
        field.clear();
        if (row.size() == 7) {
            rows.push_back(row);
            row.clear();
        }
    }
    LogReader reader;
    reader.Feed(bytes, [](const LogLine&) {});
    const std::string file = bytes + reader.Appending(rows, "now");
    const Read back = ReadLog(file, file.size());
    if (!Same(back, ReadLog(file, cut))) std::abort();
    if (back.lines.size() < rows.size()) std::abort();
    Ledger written, read;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t at = back.lines.size() - rows.size() + i;
        for (std::size_t f = 0; f < 7; ++f)
            if (back.lines[at][f] != Held(rows[i][f], reader.Form())) std::abort();
        const auto address = text::Utf8ToCp1251(rows[i][3]);
        const std::string mark = Held(rows[i][6], reader.Form());
        written.Apply({rows[i][4], (*address)[0], mark});
        const Fields& f = back.lines[at];
        read.Apply({back.said[at].first, back.said[at].second, f.size() >= 7 ? f[6] : ""});
    }
    for (int a = 0; a < 256; ++a)
        if (written.Why(static_cast<char>(a)) != read.Why(static_cast<char>(a))) std::abort();
    return 0;
}
