/*
 * Builds each result as text and sends it to a standard stream. A Report gathers fields as
 * ready-made JSON text, and Fail or Done closes it by adding "exit" and printing through Emit.
 * Fields must therefore be added before either call, and only one of them made, or "exit" appears
 * twice.
 */
#include "Output.h"

#include "Console.h"
#include "Cp1251.h"
#include "Unicode.h"

#include <cerrno>
#include <cstring>

namespace tarvik::cli {

// Pure ASCII: every character beyond it is a \u escape of its UTF-16 units (two for one beyond
// the BMP), so the JSON reads the same whatever code page the reader takes it in (Windows
// PowerShell 5.1 reads a program's output in the OEM code page).
std::string JsonString(std::string_view bytes) {
    const std::string units = text::Utf8ToUtf16(text::MixedToUtf8(bytes));
    std::string out = "\"";
    // Low byte first; empty input gives just the two quotes.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(units[i]) | static_cast<unsigned char>(units[i + 1]) << 8;
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || unit >= 0x7F) {
            static const char* const kDigits = "0123456789abcdef";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kDigits[(unit >> shift) & 0xF];
        } else {
            out += static_cast<char>(unit);
        }
    }
    return out + "\"";
}

std::string Shown(std::string_view bytes) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through and are not taken for negative
    // values below 0x20.
    for (unsigned char c : text::MixedToUtf8(bytes)) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int Emit(std::FILE* stream, const std::string& text, int code) {
    if (WriteToConsole(stream, text)) return code;
    // Buffered output may fail only at the flush, so both are checked.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        // Kept before the calls below can change it.
        const int err = errno;
        if (stream == stdout) {
            const std::string m =
                "tarvik-cli: cannot write the result: " + std::string(std::strerror(err)) + "\n";
            std::fwrite(m.data(), 1, m.size(), stderr);
            return kOutputFailure;
        }
    }
    return code;
}

// The value goes in unescaped: callers pass a number, a literal or JsonString's result.
void JsonObject::Add(const std::string& key, const std::string& jsonValue) {
    if (!fields_.empty()) fields_ += ',';
    fields_ += JsonString(key);
    fields_ += ':';
    fields_ += jsonValue;
}

int Report::Fail(int code, const std::string& message) {
    Emit(stderr,
         "tarvik-cli: " + Shown(message) + "\n" +
             (code == kUsage && !json_ ? "Try 'tarvik-cli --help'.\n" : ""),
         code);
    Add("error", JsonString(message));
    Add("exit", std::to_string(code));
    // With JSON, a failed write to stdout replaces `code` with kOutputFailure.
    return json_ ? Emit(stdout, Text() + "\n", code) : code;
}

int Report::Done(const std::string& text) {
    Add("exit", "0");
    return Emit(stdout, (json_ ? Text() : text) + "\n", kDone);
}

} // namespace tarvik::cli
