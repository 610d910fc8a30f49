#include "Ledger.h"

namespace tarvik::record {

void Ledger::Apply(const LogLine& line) {
    if (!line.written) return;
    Entry& e = entries_[*line.written];
    if (e.verified) return;
    if (line.result == kVerified) {
        e = Entry{};
        e.verified = true;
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

void Ledger::CutShort(char address) {
    entries_[address].torn = true;
}

bool Ledger::Given(char address) const {
    const auto at = entries_.find(address);
    return at != entries_.end() && at->second.verified;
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
    return {};
}

} // namespace tarvik::record
