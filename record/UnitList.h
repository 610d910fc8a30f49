#pragma once
// Which unit holds which address, as a log's lines say (runs with units name each unit on its
// lines): a unit's reservations judged by the ledger, whatever the order of the lines, and the
// faults a line must not have, a unit with two addresses or an address on two units.

#include "Ledger.h"
#include "LogFormat.h"

#include <map>
#include <string>
#include <vector>

namespace tarvik::record {

// One unit's standing: the address it holds (verified, or in doubt as Ledger::Why says), or its
// last reservation's outcome when it holds none (failed, released).
struct UnitRow {
    std::string unit;
    char address = 0;
    std::string result;
    std::string station, time, mark;
    int line = 0; // in the file it was read from; 0 when not known
    bool held = false;
    bool inDoubt() const { return held && result != kVerified; }
};

class UnitList {
  public:
    // A line of a log or of its journal (the same line read from both counts once); `fields`
    // as the reader left them.
    void Take(const LogLine& line, const Fields& fields);
    // One row for each address a unit holds, else one for its last reservation: those in doubt
    // first, then by unit.
    std::vector<UnitRow> Rows() const;
    // A unit holding two addresses, or an address held by two units, in words; empty when none.
    std::vector<std::string> Faults() const;

  private:
    Ledger ledger_;
    struct Reservation {
        std::string unit, station, time;
        char address = 0;
        bool verified = false;
        std::string last; // the outcome (or "writing")
        int line = 0;
    };
    std::map<std::string, Reservation, std::less<>> byMark_;
    std::vector<UnitRow> Held() const;
};

} // namespace tarvik::record
