/*
 * Turns the events of a provisioning run into output: one class words them for a person, the other
 * as one JSON object a line for a script. Results go through Out to standard output, prompts and
 * refused scans in the text form through standard error. Both classes share the free functions
 * that word a refusal, so a person and a script read the same reason. The one state kept is
 * outputFailed_: Out sets it at the first failed write, later results then go to standard error,
 * and Summary lets it change the exit code. Summary therefore has to come after the results it
 * sums up.
 */
#include "ProvisionReport.h"

#include "Console.h"
#include "Cp1251.h"
#include "LogFormat.h"
#include "Output.h"

namespace tarvik::cli {

using record::kDoubled;
using record::kFailed;
using record::kVerified;

// Both Fail and Summary take their exit code from here, so an ending gives the same code whichever
// way the run stops.
int ProvisionReport::Code(Ending ending) {
    switch (ending) {
    case Ending::kDone:
        return kDone;
    case Ending::kNotAllGiven:
        return kNoAnswer;
    case Ending::kPortFailure:
        return kPortFailure;
    case Ending::kLogFailure:
        break;
    }
    // Reached by kLogFailure through its break; a log that cannot be written counts as failed
    // output.
    return kOutputFailure;
}

// outputFailed_ is read only after WriteSummary, so a summary line that itself cannot be written
// counts too. The failure replaces just kDone and kNoAnswer: a run that ended with kPortFailure
// keeps that code, which says more about why it stopped.
int ProvisionReport::Summary(const RunTally& tally, Ending ending) {
    const int code = Code(ending);
    WriteSummary(tally, code);
    return outputFailed_ && (code == kDone || code == kNoAnswer) ? kOutputFailure : code;
}

void ProvisionReport::Note(const std::string& text) {
    Emit(stderr, "tarvik-cli: " + Shown(text) + "\n", 0);
}

// The bells are added after Shown has run on the text, and only on a terminal, so a redirected
// standard error gets no control characters from them.
void ProvisionReport::Tell(const std::string& text, int bells) {
    Emit(stderr,
         Shown(text) +
             (IsTerminal(stderr) ? std::string(static_cast<std::size_t>(bells), '\a') : "") + "\n",
         0);
}

// Unlike Tell, this writes the line without passing it through Shown; a caller does that to the
// parts that need it.
void ProvisionReport::Out(const std::string& line, int bells) {
    std::FILE* stream = outputFailed_ ? stderr : stdout;
    // Asked for each stream by itself: with standard output sent to a file and standard error on a
    // terminal, the line in the file has no bell, but the same line sent again to standard error
    // rings.
    const auto ring = [&](std::FILE* s) {
        return IsTerminal(s) ? std::string(static_cast<std::size_t>(bells), '\a') : "";
    };
    if (Emit(stream, line + ring(stream) + "\n", kDone) == kDone) return;
    // Never reset, so standard output is not tried again in this run. The line that failed is
    // repeated at once on standard error, so it is not lost.
    outputFailed_ = true;
    Emit(stderr, line + ring(stderr) + "\n", kDone);
}

namespace {

std::string AlreadyGiven(char found) {
    return "already has " + AddressUtf8(found) + " from this batch; set it aside";
}
std::string UnitHasAddress(const std::string& unit, char address, std::string_view why, int line) {
    return "unit " + Shown(unit) + " has address " + Shown(AddressUtf8(address)) +
           (why == kVerified ? " already" : " in doubt (" + std::string(why) + ")") +
           (line ? ", line " + std::to_string(line) : std::string());
}
// A scan as a refusal quotes it: its first 80 characters (a scanner that sent a page of
// garbage is not echoed whole).
std::string ScanQuoted(const std::string& text) {
    // Each pass takes one byte and then the UTF-8 continuation bytes (10xxxxxx) after it, so the
    // cut never splits a character. 80 two-byte letters end at byte 160 and come back whole; with
    // an 81st the text is cut at 160 and gets the ellipsis.
    std::size_t at = 0;
    for (int chars = 0; at < text.size() && chars < 80; ++chars)
        do
            ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at < text.size() ? text.substr(0, at) + "…" : text;
}

// Has no full stop at the end: the text report adds one, while JSON carries the words as they are.
// A run without unit numbers names the sensor by its address instead.
std::string HeldWords(const provision::VerifiedUnit& held, const std::string& scanned) {
    const std::string scan = Shown(ScanQuoted(scanned));
    return scan + " not taken: the label of " +
           (held.unit.empty() ? "the sensor at address " + Shown(AddressUtf8(held.address))
                              : Shown(held.unit)) +
           " was not made; press Enter, then scan " + scan + " again";
}

std::string UnitWords(const provision::VerifiedUnit& u) {
    return (u.unit.empty() ? std::string("the sensor") : "unit " + Shown(u.unit)) + " (address " +
           Shown(AddressUtf8(u.address)) + ")";
}
constexpr const char* kCrowded =
    "more than one sensor answers (or the line is noisy); nothing written";

class TextReport : public ProvisionReport {
  public:
    int FailWith(int code, const std::string& message) override {
        return Report("provision", Print::kText).Fail(code, message);
    }

    void Prompt(const std::string& text) override { Emit(stderr, Shown(text) + "\n", 0); }

    void LogStalled(const std::string& text) override { Prompt(text); }

    void AdapterLost(const std::string&, const std::string& reason) override {
        Prompt("The adapter is gone (" + reason + "); waiting for it. Ctrl+C ends.");
    }

    void AdapterBack(const std::string& port) override {
        Prompt("The adapter is back on " + port + ".");
    }

    // Nothing is told to a person here; the JSON report does send an event.
    void SensorGone() override {}

    // Results other than verified and failed fall to the last branch, so an outcome not known here
    // is told as in doubt and its address is not offered again. Only a plain failure passes the
    // address on to the next sensor. After kDoubled every sensor on the line is set aside, since
    // more than one answered the write.
    void Sensor(const SensorOutcome& o) override {
        const std::string written = Shown(AddressUtf8(o.written));
        const std::string head = o.time + (o.unit.empty() ? "" : "  unit " + Shown(o.unit)) +
                                 "  found " + Shown(AddressUtf8(o.found)) + "  wrote " + written +
                                 "  ";
        if (o.result == kVerified)
            Out(head + "verified (" + std::to_string(o.ms) + " ms)", 1);
        else if (o.result == kFailed)
            Out(head + "FAILED: " + Shown(o.problem) + ". Set this sensor aside; " + written +
                    " goes to the next one.",
                2);
        else
            Out(head + "IN DOUBT: " + Shown(o.problem) + ". Set " +
                    (o.result == kDoubled ? "every sensor on the line" : "this sensor") +
                    " aside; " + written + " is not given again.",
                2);
    }

    void SetAside(const std::string&, char found, const std::string& time) override {
        Out(time + "  found " + Shown(AddressUtf8(found)) + "  " + AlreadyGiven(found), 2);
    }

    void Crowded(const std::string&, const std::string& time) override {
        Out(time + "  " + kCrowded, 2);
        Prompt("Leave one sensor on the line.");
    }

    // The failure is a result and goes through Out; the request to press Enter is only a prompt,
    // given when the station really waits.
    void OnVerifiedFailed(const provision::VerifiedUnit& u, const std::string& why,
                          bool waiting) override {
        Out(u.time + "  " + UnitWords(u) + ": LABEL NOT MADE: " + Shown(why) + ".", 2);
        if (waiting) Prompt("Keep the unit here; press Enter when it is seen to (Ctrl+C ends).");
    }

    void ScanWhileHeld(const provision::VerifiedUnit& held, const std::string& scanned) override {
        Tell(HeldWords(held, scanned) + ".", 2);
    }

    // Goes through Tell, not Out: a refused scan leaves no line among the results on standard
    // output.
    void ScanRefused(const std::string& scanned, const std::string& problem) override {
        Tell("Not a serial number (\"" + Shown(ScanQuoted(scanned)) + "\": " + problem +
                 "); nothing recorded. Scan it again.",
             2);
    }

    void UnitKnown(const std::string& unit, char address, std::string_view why, int line) override {
        Out(UnitHasAddress(unit, address, why, line) + "; not written", 2);
    }

  protected:
    void WriteSummary(const RunTally& t, int) override {
        Out("Given " + std::to_string(t.given) + ", failed " + std::to_string(t.failed) +
            ", set aside " + std::to_string(t.aside) + ", in doubt " + std::to_string(t.inDoubt) +
            ", left " + std::to_string(t.left) + ".");
    }
};

class JsonReport : public ProvisionReport {
  public:
    int FailWith(int code, const std::string& message) override {
        return Report("provision", Print::kJson).Fail(code, message);
    }

    // Prompts are dropped, so whatever a script must learn needs an event of its own; this is why
    // LogStalled does not simply call Prompt as the text report does.
    void Prompt(const std::string&) override {}

    void LogStalled(const std::string& text) override {
        JsonObject e = Event("waiting");
        e.Add("error", JsonString(text));
        Out(e.Text());
    }

    void AdapterLost(const std::string& port, const std::string& reason) override {
        JsonObject e = Event("lost");
        e.Add("port", JsonString(port));
        e.Add("error", JsonString(reason));
        Out(e.Text());
    }

    void AdapterBack(const std::string& port) override {
        JsonObject e = Event("back");
        e.Add("port", JsonString(port));
        Out(e.Text());
    }

    void SensorGone() override { Out(Event("gone").Text()); }

    void Sensor(const SensorOutcome& o) override {
        JsonObject e = Event("sensor");
        e.Add("time", JsonString(o.time));
        e.Add("port", JsonString(o.port));
        e.Add("found", JsonString(AddressUtf8(o.found)));
        e.Add("written", JsonString(AddressUtf8(o.written)));
        // Taken from the problem being empty, not from `result`, so "verified" is false exactly
        // when an "error" field follows.
        e.Add("verified", o.problem.empty() ? "true" : "false");
        e.Add("result", JsonString(o.result));
        if (!o.problem.empty()) e.Add("error", JsonString(o.problem));
        e.Add("ms", std::to_string(o.ms));
        // The station is written only together with a unit; without a unit the object has neither
        // field.
        if (!o.unit.empty()) {
            e.Add("unit", JsonString(o.unit));
            e.Add("station", JsonString(o.station));
        }
        Out(e.Text());
    }

    void SetAside(const std::string& port, char found, const std::string&) override {
        JsonObject e = Event("aside");
        e.Add("port", JsonString(port));
        e.Add("found", JsonString(AddressUtf8(found)));
        e.Add("error", JsonString(AlreadyGiven(found)));
        Out(e.Text());
    }

    void Crowded(const std::string& port, const std::string&) override {
        JsonObject e = Event("crowded");
        e.Add("port", JsonString(port));
        e.Add("error", JsonString(kCrowded));
        Out(e.Text());
    }

    void OnVerifiedFailed(const provision::VerifiedUnit& u, const std::string& why,
                          bool waiting) override {
        JsonObject e = Event("on-verified-failed");
        if (!u.unit.empty()) e.Add("unit", JsonString(u.unit));
        e.Add("address", JsonString(AddressUtf8(u.address)));
        e.Add("error", JsonString(why));
        // Stands for the prompt of the text report: tells the script whether the station now waits
        // for Enter.
        e.Add("waiting", waiting ? "true" : "false");
        Out(e.Text());
    }

    // Uses the same event name as ScanRefused; only the "error" text tells the two apart.
    void ScanWhileHeld(const provision::VerifiedUnit& held, const std::string& scanned) override {
        JsonObject e = Event("scan-refused");
        // The scan is shortened first and converted after, so a long one is never written whole.
        e.Add("scanned", JsonString(text::MixedToUtf8(ScanQuoted(scanned))));
        e.Add("error", JsonString(HeldWords(held, scanned)));
        Out(e.Text());
    }

    void ScanRefused(const std::string& scanned, const std::string& problem) override {
        JsonObject e = Event("scan-refused");
        e.Add("scanned", JsonString(text::MixedToUtf8(ScanQuoted(scanned))));
        e.Add("error", JsonString(problem));
        Out(e.Text());
    }

    void UnitKnown(const std::string& unit, char address, std::string_view why, int line) override {
        JsonObject e = Event("unit-known");
        e.Add("unit", JsonString(unit));
        e.Add("address", JsonString(AddressUtf8(address)));
        e.Add("result", JsonString(why));
        // Left out when 0, as in the wording of "error", so a script must not count on the field.
        if (line) e.Add("line", std::to_string(line));
        e.Add("error", JsonString(UnitHasAddress(unit, address, why, line)));
        Out(e.Text());
    }

  protected:
    void WriteSummary(const RunTally& t, int code) override {
        JsonObject e = Event("summary");
        e.Add("given", std::to_string(t.given));
        e.Add("failed", std::to_string(t.failed));
        e.Add("aside", std::to_string(t.aside));
        e.Add("in_doubt", std::to_string(t.inDoubt));
        e.Add("left", std::to_string(t.left));
        e.Add("exit", std::to_string(code));
        Out(e.Text());
    }

  private:
    // Add takes a value as finished JSON text: strings need JsonString or their own quotes, as
    // here, while numbers and true or false go in bare.
    static JsonObject Event(const char* name) {
        JsonObject e;
        e.Add("command", "\"provision\"");
        e.Add("event", JsonString(name));
        return e;
    }
};

} // namespace

// The only way to get either class, as both are local to this file; any value but kJson gives the
// text report.
std::unique_ptr<ProvisionReport> MakeProvisionReport(Print print) {
    if (print == Print::kJson) return std::make_unique<JsonReport>();
    return std::make_unique<TextReport>();
}

} // namespace tarvik::cli
