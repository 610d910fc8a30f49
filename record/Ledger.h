#pragma once
// What the lines of provision's log say about each address, in whatever order they come: no
// row order decides (a log sorted by a spreadsheet, or two stations' lines interleaved, says
// the same).

#include "LogFormat.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::record {

// Why an address is in doubt that no line of the file now puts there: lines that did were lost
// from the file while it was read (a rewrite, a copy put back). Not a result of the log.
inline constexpr std::string_view kLost = "lost";

// The same address verified under two reservations: lines `first` and `second` of the file (0:
// a line of this run). A record that says so has lost something (a save in a code page without
// the character) and gives nothing.
struct Contradiction {
    char address;
    int first, second;
};

// An address a unit holds: verified on it, or in doubt by its reservation (why as Ledger::Why
// says), and the line of the file that says so (0: a line of this run not read back yet).
struct UnitAddress {
    char address;
    std::string_view why;
    int line;
    std::string mark;
};

class Ledger {
  public:
    // A line of the log, or of this run.
    void Apply(const LogLine& line);
    // A line naming `address` was cut short (a crash, a kill, a full disk).
    void CutShort(char address);
    // What was known before the file was read again from its start: the units its lines named.
    void Keep(const Ledger& before);
    // An address taken before the file was read again that no line of it now keeps taken: the
    // lines that did were lost from the file. In doubt for kLost until a torn line says so in
    // the file; no release made without knowing of them settles it.
    void Lose(char address);
    // The addresses taken, in order.
    std::string TakenAddresses() const;

    // Given when any line says verified; in doubt when a reservation of it has no outcome, an
    // outcome says doubled or unknown, or a line naming it was cut short, unless a "released"
    // line settled that; free when every reservation has its outcome and none verified it.
    bool Given(char address) const;
    bool InDoubt(char address) const;
    bool Taken(char address) const { return Given(address) || InDoubt(address); }
    // Whether it would be taken without the reservation `mark` (its own line `writing`).
    bool TakenBesides(char address, std::string_view mark) const;
    // Why: kVerified for an address given; for one in doubt, kDoubled, kUnknown or kTorn (in
    // that order, when lines say more than one), else kWriting (a reservation without its
    // outcome), else kLost; empty when free.
    std::string_view Why(char address) const;
    // The addresses in doubt only for kLost, in order.
    std::string Lost() const;
    // The reservations of an address in doubt that a release settles by their marks: without
    // an outcome, or doubled, unknown or torn, and not released yet.
    std::vector<std::string> OpenReservations(char address) const;
    // Those of them with no outcome at all (a station may be writing them this moment), each
    // with its line (0: not known).
    std::vector<std::pair<std::string, int>> Unconcluded(char address) const;
    // What the reservation `mark` of `address` came to: kVerified, a doubt (as Why), or empty
    // when it ended without an address given (failed, released) or is not known.
    std::string_view WhyOfMark(char address, std::string_view mark) const;
    // The addresses the unit `unit` holds, verified or in doubt, by the lines that named it;
    // verified first.
    std::vector<UnitAddress> UnitHolds(std::string_view unit) const;
    // The first address verified under two reservations, if any.
    const std::optional<Contradiction>& Contradicted() const { return contradiction_; }

  private:
    struct Entry {
        bool verified = false;
        std::string verifiedBy; // the reservation, when its line had one
        int verifiedAt = 0;
        bool doubled = false, unknown = false, torn = false, lost = false; // without a mark
        int bareWritings = 0, bareOutcomes = 0; // lines of logs older than the marks
        std::set<std::string, std::less<>> reserved, concluded, doubledBy, unknownBy, tornBy,
            released;
        bool releasedBare = false; // a release settled the doubts without a mark
    };
    // Why an entry is taken, leaving the reservation `besides` out (none: empty).
    static std::string_view WhyOf(const Entry& e, std::string_view besides);
    std::map<char, Entry> entries_;
    // Every unit a line named, with each of its reservations and the address reserved; and the
    // line that says most of each such reservation (its outcome's, else its own).
    std::map<std::string, std::map<std::string, char>, std::less<>> units_;
    std::map<std::string, int, std::less<>> markLine_;
    std::optional<Contradiction> contradiction_;
};

} // namespace tarvik::record
