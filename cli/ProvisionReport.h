#pragma once
// What a provisioning run tells as it goes: prompts for the technician, and a result for each
// sensor and for the run, as lines for a person at a terminal or as JSON objects for a script.

#include "Output.h"
#include "World.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvik::cli {

using provision::Ending;
using provision::RunTally;
using provision::SensorOutcome;

class ProvisionReport : public provision::StationReport {
  public:
    int Fail(Ending ending, const std::string& message) override {
        return FailWith(Code(ending), message);
    }
    // The run cannot go on (the log, the port, the list): told as every command tells its
    // failure; gives `code`.
    virtual int FailWith(int code, const std::string& message) = 0;
    // Gives the exit code: the ending's, or kOutputFailure when a result could not be written.
    int Summary(const RunTally& tally, Ending ending) override;
    // On standard error.
    void Note(const std::string& text) override;
    // The program run for a unit verified failed (`why`); `waiting`: the station waits for Enter.
    virtual void OnVerifiedFailed(const provision::VerifiedUnit& unit, const std::string& why,
                                  bool waiting) = 0;
    // A scan while the station waits for Enter after such a failure: not taken (the held unit's
    // label is still to be seen to), and to be scanned again.
    virtual void ScanWhileHeld(const provision::VerifiedUnit& held, const std::string& scanned) = 0;

  protected:
    static int Code(Ending ending);
    virtual void WriteSummary(const RunTally& tally, int code) = 0;
    // A result, with the bells that go with it on a terminal: success rings once, anything
    // that needs the technician's hands twice. When standard output fails (a logger that
    // died), every result still reaches the terminal through standard error.
    void Out(const std::string& line, int bells = 0);

  public:
    // For the technician's eyes, on standard error, with its bells on a terminal.
    void Tell(const std::string& text, int bells = 0);

  private:
    bool outputFailed_ = false;
};

std::unique_ptr<ProvisionReport> MakeProvisionReport(Print print);

} // namespace tarvik::cli
