#pragma once
// What tarvik-cli prints: lines of text for people, or JSON objects for scripts, in UTF-8, and
// the exit codes that go with them.

#include "LogFormat.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tarvik::cli {

enum Exit { kDone = 0, kNoAnswer = 1, kPortFailure = 2, kUsage = 64, kOutputFailure = 74 };

using record::AddressUtf8;
std::string JsonString(std::string_view bytes);
// For a message on the terminal: control bytes (a NUL in a hand-edited port name) shown as \xNN
// instead of cutting or garbling the line.
std::string Shown(std::string_view bytes);

// Everything reaches the standard streams through here; a result that could not be written is
// a failure of its own (kOutputFailure), never a silent success. Gives `code` otherwise.
int Emit(std::FILE* stream, const std::string& text, int code);

class JsonObject {
  public:
    void Add(const std::string& key, const std::string& jsonValue);
    std::string Text() const { return "{" + fields_ + "}"; }

  private:
    std::string fields_;
};

// How results are printed: lines for people, or (--json) JSON objects for scripts.
enum class Print { kText, kJson };

// What a command prints: a line of text, or one JSON object of these fields.
class Report : public JsonObject {
  public:
    Report(const std::string& command, Print print) : json_(print == Print::kJson) {
        Add("command", JsonString(command));
    }
    int Fail(int code, const std::string& message);
    int Done(const std::string& text);

  private:
    bool json_;
};

} // namespace tarvik::cli
