#pragma once
// What the lines of provision's log say about each address, in whatever order they come: no
// row order decides (a log sorted by a spreadsheet, or two stations' lines interleaved, says
// the same).

#include "LogFormat.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tarvik::record {

class Ledger {
  public:
    // A line of the log, or of this run.
    void Apply(const LogLine& line);
    // A line naming `address` was cut short (a crash, a kill, a full disk).
    void CutShort(char address);

    // Given when any line says verified; in doubt when a reservation of it has no outcome, an
    // outcome says doubled or unknown, or a line naming it was cut short; free when every
    // reservation has its outcome and none verified it.
    bool Given(char address) const;
    bool InDoubt(char address) const;
    bool Taken(char address) const { return Given(address) || InDoubt(address); }
    // Why: kVerified for an address given; for one in doubt, kDoubled, kUnknown or kTorn (in
    // that order, when lines say more than one), else kWriting (a reservation without its
    // outcome); empty when free.
    std::string_view Why(char address) const;

  private:
    struct Entry {
        bool verified = false;
        bool doubled = false, unknown = false, torn = false;
        int bareWritings = 0, bareOutcomes = 0; // lines of logs older than the marks
        std::set<std::string, std::less<>> reserved, concluded;
    };
    std::map<char, Entry> entries_;
};

} // namespace tarvik::record
