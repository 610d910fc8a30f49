#include "Ledger.h"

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
    e.doubled |= line.result == kDoubled;
    e.unknown |= line.result == kUnknown;
    e.torn |= line.result == kTorn;
    if (line.result == kTorn) return;
    if (line.reservation.empty())
        ++(line.result == kWriting ? e.bareWritings : e.bareOutcomes);
    else
        (line.result == kWriting ? e.reserved : e.concluded).emplace(line.reservation);
}

void Ledger::Keep(const Ledger& before) {
    for (const auto& [address, e] : before.entries_)
        if (before.Taken(address)) entries_[address].lost = true;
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
    if (at == entries_.end()) return false;
    const Entry& e = at->second;
    if (e.verified) return e.verifiedBy != mark;
    if (e.doubled || e.unknown || e.torn || e.lost || e.bareWritings > e.bareOutcomes) return true;
    for (const auto& r : e.reserved)
        if (r != mark && !e.concluded.contains(r)) return true;
    return false;
}

bool Ledger::InDoubt(char address) const {
    return !Why(address).empty() && !Given(address);
}

std::string_view Ledger::Why(char address) const {
    const auto at = entries_.find(address);
    if (at == entries_.end()) return {};
    const Entry& e = at->second;
    if (e.verified) return kVerified;
    if (e.doubled) return kDoubled;
    if (e.unknown) return kUnknown;
    if (e.torn) return kTorn;
    if (e.bareWritings > e.bareOutcomes) return kWriting;
    for (const auto& r : e.reserved)
        if (!e.concluded.contains(r)) return kWriting;
    if (e.lost) return kLost;
    return {};
}

} // namespace tarvik::record
