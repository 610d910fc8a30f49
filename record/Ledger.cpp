#include "Ledger.h"

#include <algorithm>

namespace tarvik::record {

namespace {
// Two marks of two reservations; one that is the start of the other is the same one, cut short
// in its count.
bool TwoReservations(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && !a.starts_with(b) && !b.starts_with(a);
}
} // namespace

void Ledger::Apply(const LogLine& line) {
    if (!line.written) return;
    if (!line.unit.empty() && StationMark(line.reservation)) {
        units_[UnitAsRead(line.unit)].emplace(line.reservation, *line.written);
        int& at = markLine_[std::string(line.reservation)];
        // (the outcome's line, which says most; the reservation's until it comes)
        if (line.number && (!at || line.result != kWriting)) at = line.number;
    }
    Entry& e = entries_[*line.written];
    // A line cut short in its mark says only that the address was being written.
    if (CutMark(line.reservation)) {
        e.torn = true;
        return;
    }
    if (e.verified) {
        if (line.result == kVerified && TwoReservations(line.reservation, e.verifiedBy) &&
            !contradiction_)
            contradiction_ = Contradiction{*line.written, std::min(e.verifiedAt, line.number),
                                           std::max(e.verifiedAt, line.number)};
        return;
    }
    if (line.result == kVerified) {
        e = Entry{};
        e.verified = true;
        e.verifiedBy = line.reservation;
        e.verifiedAt = line.number;
        return;
    }
    if (line.result == kReleased) {
        e.released.emplace(line.reservation);
        e.releasedBare = true;
        return;
    }
    // (doubts with a mark are settled by a release of that mark; those without, by any)
    if (line.result == kDoubled) {
        if (line.reservation.empty())
            e.doubled = true;
        else
            e.doubledBy.emplace(line.reservation);
    }
    if (line.result == kUnknown) {
        if (line.reservation.empty())
            e.unknown = true;
        else
            e.unknownBy.emplace(line.reservation);
    }
    if (line.result == kTorn) {
        // (a torn line says in the file what was lost from it: a release of its mark settles it)
        e.lost = false;
        if (line.reservation.empty())
            e.torn = true;
        else
            e.tornBy.emplace(line.reservation);
        return;
    }
    if (line.reservation.empty())
        ++(line.result == kWriting ? e.bareWritings : e.bareOutcomes);
    else
        (line.result == kWriting ? e.reserved : e.concluded).emplace(line.reservation);
}

void Ledger::Keep(const Ledger& before) {
    for (const auto& [unit, marks] : before.units_)
        units_[unit].insert(marks.begin(), marks.end());
}

void Ledger::Lose(char address) {
    if (!Taken(address)) entries_[address].lost = true;
}

std::string Ledger::TakenAddresses() const {
    std::string taken;
    for (const auto& [address, e] : entries_)
        if (Taken(address)) taken += address;
    return taken;
}

std::string Ledger::Lost() const {
    std::string lost;
    for (const auto& [address, e] : entries_)
        if (Why(address) == kLost) lost += address;
    return lost;
}

void Ledger::CutShort(char address) {
    entries_[address].torn = true;
}

bool Ledger::Given(char address) const {
    const auto at = entries_.find(address);
    return at != entries_.end() && at->second.verified;
}

bool Ledger::TakenBesides(char address, std::string_view mark) const {
    const auto at = entries_.find(address);
    return at != entries_.end() && !WhyOf(at->second, mark).empty();
}

bool Ledger::InDoubt(char address) const {
    return !Why(address).empty() && !Given(address);
}

std::string_view Ledger::Why(char address) const {
    const auto at = entries_.find(address);
    return at == entries_.end() ? std::string_view{} : WhyOf(at->second, {});
}

std::string_view Ledger::WhyOf(const Entry& e, std::string_view besides) {
    if (e.verified) return besides.empty() || e.verifiedBy != besides ? kVerified : "";
    // (a release settles what was open when it was made; a reservation made since is not one
    // it names)
    const auto open = [&](const std::string& r) { return r != besides && !e.released.contains(r); };
    const bool bare = !e.releasedBare;
    if ((bare && e.doubled) || std::any_of(e.doubledBy.begin(), e.doubledBy.end(), open))
        return kDoubled;
    if ((bare && e.unknown) || std::any_of(e.unknownBy.begin(), e.unknownBy.end(), open))
        return kUnknown;
    if ((bare && e.torn) || std::any_of(e.tornBy.begin(), e.tornBy.end(), open)) return kTorn;
    if (bare && e.bareWritings > e.bareOutcomes) return kWriting;
    for (const auto& r : e.reserved)
        if (open(r) && !e.concluded.contains(r)) return kWriting;
    // (lines this station read and the file lost since: marked ones it puts back, unmarked ones
    // it records as torn under a mark of its own, which a release names; until then no release
    // made elsewhere, without knowing of them, settles them here)
    if (e.lost) return kLost;
    return {};
}

std::string_view Ledger::WhyOfMark(char address, std::string_view mark) const {
    const auto at = entries_.find(address);
    if (at == entries_.end()) return {};
    const Entry& e = at->second;
    if (e.verified) return e.verifiedBy == mark ? kVerified : std::string_view{};
    if (e.released.contains(mark)) return {};
    if (e.doubledBy.contains(mark)) return kDoubled;
    if (e.unknownBy.contains(mark)) return kUnknown;
    if (e.tornBy.contains(mark)) return kTorn;
    if (e.reserved.contains(mark) && !e.concluded.contains(mark)) return kWriting;
    return {};
}

std::vector<UnitAddress> Ledger::UnitHolds(std::string_view unit) const {
    std::vector<UnitAddress> held;
    const auto at = units_.find(UnitAsRead(unit));
    if (at == units_.end()) return held;
    for (const auto& [mark, address] : at->second) {
        const std::string_view why = WhyOfMark(address, mark);
        if (why.empty()) continue;
        const auto line = markLine_.find(mark);
        held.push_back({address, why, line == markLine_.end() ? 0 : line->second, mark});
    }
    std::stable_partition(held.begin(), held.end(),
                          [](const UnitAddress& u) { return u.why == kVerified; });
    return held;
}

std::vector<std::string> Ledger::OpenReservations(char address) const {
    std::vector<std::string> marks;
    const auto at = entries_.find(address);
    if (at == entries_.end() || at->second.verified) return marks;
    const Entry& e = at->second;
    std::set<std::string, std::less<>> open;
    for (const auto& r : e.reserved)
        if (!e.concluded.contains(r)) open.insert(r);
    open.insert(e.doubledBy.begin(), e.doubledBy.end());
    open.insert(e.unknownBy.begin(), e.unknownBy.end());
    open.insert(e.tornBy.begin(), e.tornBy.end());
    for (const auto& r : open)
        if (!e.released.contains(r)) marks.push_back(r);
    return marks;
}

std::vector<std::pair<std::string, int>> Ledger::Unconcluded(char address) const {
    std::vector<std::pair<std::string, int>> marks;
    const auto at = entries_.find(address);
    if (at == entries_.end()) return marks;
    const Entry& e = at->second;
    for (const auto& r : e.reserved)
        if (!e.concluded.contains(r) && !e.released.contains(r)) {
            const auto line = markLine_.find(r);
            marks.emplace_back(r, line == markLine_.end() ? 0 : line->second);
        }
    return marks;
}

} // namespace tarvik::record
