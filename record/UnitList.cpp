/*
 * Keeps, for each reservation mark, what the log's lines say of a unit and its address, and lists
 * from that which unit holds which address. Take must have seen the lines first: it feeds both the
 * ledger and the map by mark, and Held joins the two. Rows and Faults build on Held, so they agree
 * on what counts as held.
 */
#include "UnitList.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace tarvik::record {

void UnitList::Take(const LogLine& line, const Fields& fields) {
    ledger_.Apply(line);
    // The ledger has the line by now even when it is left out here: without a unit, an address or
    // a station's whole mark it cannot be tied to a unit.
    if (line.unit.empty() || !line.written || !StationMark(line.reservation)) return;
    Reservation& r = byMark_[std::string(line.reservation)];
    r.unit = UnitAsRead(line.unit);
    r.address = *line.written;
    if (fields.size() > 8 && !fields[8].empty()) r.station = fields[8];
    // Once set it stays set, so a "released" line read after the "verified" one does not free the
    // address.
    r.verified |= line.result == kVerified;
    // What a reservation came to, whichever line comes first: its outcome says more than the
    // reservation, a release more than a doubt, and verified most.
    const auto rank = [](std::string_view result) {
        return result.empty()        ? 0
               : result == kWriting  ? 1
               : result == kReleased ? 3
               : result == kVerified ? 4
                                     : 2;
    };
    // Only a higher rank replaces, so a sorted log gives the same result: "unknown" (2) read
    // before its "writing" (1) stays. Between equals the first read stays, and time and line
    // number come from the line that won.
    if (rank(line.result) > rank(r.last)) {
        r.last = line.result;
        r.time = fields[0];
        if (line.number) r.line = line.number;
    }
}

std::vector<UnitRow> UnitList::Held() const {
    std::vector<UnitRow> held;
    for (const auto& [mark, r] : byMark_) {
        // An empty reason from the ledger means the mark holds nothing, and the reservation is
        // left out.
        const std::string_view why = r.verified ? kVerified : ledger_.WhyOfMark(r.address, mark);
        if (!why.empty())
            held.push_back(
                {r.unit, r.address, std::string(why), r.station, r.time, mark, r.line, true});
    }
    return held;
}

std::vector<UnitRow> UnitList::Rows() const {
    std::vector<UnitRow> rows = Held();
    std::set<std::string, std::less<>> shown;
    for (const UnitRow& row : rows)
        shown.insert(row.unit);
    // A unit holding nothing: its last reservation, by time (then mark), whatever came of it.
    std::map<std::string, const std::pair<const std::string, Reservation>*, std::less<>> last;
    for (const auto& entry : byMark_) {
        if (shown.contains(entry.second.unit)) continue;
        auto& at = last[entry.second.unit];
        // Times compare as text; the mark breaks a tie.
        if (!at || std::tie(at->second.time, at->first) < std::tie(entry.second.time, entry.first))
            at = &entry;
    }
    for (const auto& [unit, entry] : last) {
        const Reservation& r = entry->second;
        rows.push_back({unit, r.address, r.last, r.station, r.time, entry->first, r.line, false});
    }
    std::sort(rows.begin(), rows.end(), [](const UnitRow& a, const UnitRow& b) {
        // False sorts before true, so rows in doubt come first.
        return std::tuple(!a.inDoubt(), a.unit, a.time, a.mark) <
               std::tuple(!b.inDoubt(), b.unit, b.time, b.mark);
    });
    return rows;
}

std::vector<std::string> UnitList::Faults() const {
    std::map<std::string, std::set<char>, std::less<>> addressesOf;
    std::map<char, std::set<std::string>> unitsOf;
    // Sets count a pair once: a unit verified twice at one address is no fault, at two addresses
    // it is. Addresses in doubt count as held too.
    for (const UnitRow& row : Held()) {
        addressesOf[row.unit].insert(row.address);
        unitsOf[row.address].insert(row.unit);
    }
    std::vector<std::string> faults;
    for (const auto& [unit, addresses] : addressesOf) {
        if (addresses.size() < 2) continue;
        std::string list;
        for (char a : addresses) {
            if (!list.empty()) list += ", ";
            list += AddressUtf8(a);
        }
        faults.push_back("unit " + unit + " holds " + std::to_string(addresses.size()) +
                         " addresses: " + list);
    }
    for (const auto& [address, units] : unitsOf) {
        if (units.size() < 2) continue;
        std::string list;
        for (const std::string& u : units) {
            if (!list.empty()) list += ", ";
            list += u;
        }
        faults.push_back("address " + AddressUtf8(address) + " is on " +
                         std::to_string(units.size()) + " units: " + list);
    }
    return faults;
}

} // namespace tarvik::record
