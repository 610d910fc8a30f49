#pragma once
// What a provisioning run tells as it goes: prompts for the technician, and a result for each
// sensor and for the run, as lines for a person at a terminal or as JSON objects for a script.

#include "Output.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvik::cli {

// What became of one sensor.
struct SensorOutcome {
    std::string port;
    char found = 0, written = 0; // Windows-1251 bytes
    std::string_view result;     // as the log writes it: kVerified, kFailed, kDoubled, kUnknown
    std::string problem;         // empty when verified
    long long ms = 0;
    std::string time; // as on its line in the log
};

struct RunTally {
    int given = 0, failed = 0, aside = 0, inDoubt = 0, left = 0;
};

class ProvisionReport {
  public:
    virtual ~ProvisionReport() = default;

    // For the technician's eyes only, never among the results.
    virtual void Prompt(const std::string& text) = 0;
    // The log has not answered for a while (UTF-8 text).
    virtual void LogStalled(const std::string& text) = 0;
    virtual void AdapterLost(const std::string& port, const std::string& reason) = 0;
    virtual void AdapterBack(const std::string& port) = 0;
    // The sensor on the line went away.
    virtual void SensorGone() = 0;
    virtual void Sensor(const SensorOutcome& outcome) = 0;
    // A sensor that has an address of this batch already.
    virtual void SetAside(const std::string& port, char found) = 0;
    // More than one sensor answered; nothing was written.
    virtual void Crowded(const std::string& port) = 0;
    // Gives the exit code: `code`, or kOutputFailure when a result could not be written.
    int Summary(const RunTally& tally, int code);
    // The run cannot go on (the log, the port, the list): told as every command tells its
    // failure; gives `code`.
    virtual int Fail(int code, const std::string& message) = 0;
    // What the technician should know of the log (a line found cut short), on standard error.
    void Note(const std::string& text);

  protected:
    virtual void WriteSummary(const RunTally& tally, int code) = 0;
    // A result, with the bells that go with it on a terminal: success rings once, anything
    // that needs the technician's hands twice. When standard output fails (a logger that
    // died), every result still reaches the terminal through standard error.
    void Out(const std::string& line, int bells = 0);

  private:
    bool outputFailed_ = false;
};

std::unique_ptr<ProvisionReport> MakeProvisionReport(Print print);

} // namespace tarvik::cli
