#pragma once
// A small INI facility with the Windows profile conventions: sections in square brackets,
// key = value lines, names matched without regard to letter case (a-z only), blanks around a
// value dropped and then one pair of enclosing quotes (single or double), values cut at 2047
// bytes, the first of duplicate sections or keys wins, LF and CRLF both read, a UTF-8
// byte-order mark before the first line passed over, other lines skipped. Writing changes one
// key's line and keeps every other byte; a group of writes reaches the file in one atomic
// replace, so a crash leaves the old file or the new, never half.
// Texts are bytes (Windows-1251); no locale anywhere.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvik {

inline constexpr std::size_t kIniValueMax = 2047;

// The value of `key` in `section`, or nullopt where either is missing.
std::optional<std::string> IniLookup(std::string_view content, std::string_view section,
                                     std::string_view key);
// `content` with `key` in `section` set to `value`: an existing key's value is replaced, a
// missing key is added at the end of its section, a missing section at the end of the file.
std::string IniUpdate(std::string_view content, std::string_view section, std::string_view key,
                      std::string_view value);

// The INI facility's own failure: "Unable to write to <path>".
class EIniFileException : public std::runtime_error {
  public:
    EIniFileException(const std::string& path, int systemError);
    int SystemError() const { return systemError_; }

  private:
    int systemError_;
};

class TIniFile {
  public:
    // Touches nothing: the file is read at the first read, and never created by reading.
    explicit TIniFile(std::string path) : path_(std::move(path)) {}

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback);
    // The text read as an integer: leading blanks, a sign, decimal digits or hexadecimal after
    // "0x", "0X" or "$". Anything else gives `fallback`.
    int ReadInteger(std::string_view section, std::string_view key, int fallback);
    // Writes change the content in memory; UpdateFile puts them all into the file at once.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    // Replaces the file with the written content (the target of a symbolic link, never the
    // link; in place when its folder refuses new files). Throws EIniFileException.
    void UpdateFile();

  private:
    const std::string& Content();
    // A text of the program's (Windows-1251) as the content holds it.
    std::string Text(std::string_view bytes) const;

    std::string path_;
    std::optional<std::string> content_; // what was read, with our own writes applied
    bool dirty_ = false;
    bool utf16_ = false;                     // the file is UTF-16: the content is held as UTF-8
    bool bigEndian_ = false;                 // ... big-endian
    std::string sectionName_;                // the section last looked up ...
    std::optional<std::size_t> sectionBody_; // ... and where its lines start (npos: missing)
};

// The integer rule of ReadInteger; nullopt for a text that is not such an integer.
std::optional<int> ParseInteger(std::string_view text);

} // namespace tarvik
