#pragma once
// The settings file's bytes on the platform's file system; each platform's folder implements
// these two.

#include <string>

namespace tarvik::ini {

// The line end of a new file: the platform's own (CR LF on Windows, where Notepad of old shows
// nothing else as lines).
extern const char* const kNewLineEnd;

// The whole file; empty for a missing or unreadable file, or one that is not a regular file.
std::string ReadAll(const std::string& path);
// Replaces the file with `content` in one step, so a crash leaves the old file or the new; gives
// 0 or the system's error number.
int ReplaceContent(const std::string& path, const std::string& content);

} // namespace tarvik::ini
