/*
 * Looks for a sensor by sending it the read frame under one set of line settings after another, on
 * several ports side by side. SettingsToTry builds the ordered list of settings; Find gives each
 * requested port a sweep, with its own port object, that opens, listens and closes once per entry.
 * The sweeps share only a flag that ends the search early and two result lists under one mutex.
 * After they are joined, the results are sorted into request order, turned into text and JSON, and
 * on request the first one is stored in the settings file.
 */
#include "Find.h"

#include "AddressProtocol.h"
#include "ComStrings.h"
#include "Console.h"
#include "Conversation.h"
#include "Trace.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

namespace {

LineSettings At(int rate) {
    LineSettings s;
    const TBaudRate listed = StrToBaudRate(std::to_string(rate));
    // The listed constant is taken only if it stands for exactly this rate; otherwise the rate
    // goes in as a custom one. Either way RateOf gives back the rate passed in, which the filter
    // in SettingsToTry relies on.
    s.baud = listed != brCustom && BaudRateValue(listed) == rate ? listed : brCustom;
    s.customBaud = rate;
    return s;
}

int RateOf(const LineSettings& s) {
    return s.baud == brCustom ? s.customBaud : BaudRateValue(s.baud);
}

// Sets these five properties and leaves the port's others alone, which is how storing a find keeps
// the rest of the settings file's port.
void Apply(const LineSettings& s, TComPort& port) {
    port.BaudRate = s.baud;
    port.CustomBaudRate = s.customBaud;
    port.DataBits = s.dataBits;
    port.Parity.Bits = s.parity;
    port.StopBits = s.stopBits;
}

struct Found {
    std::size_t port; // its place in the request
    LineSettings settings;
    char address;
};

} // namespace

LineSettings SettingsOf(const TComPort& port) {
    // The values are positional and must stay in the order of LineSettings' fields.
    return {port.BaudRate, port.CustomBaudRate, port.DataBits, port.Parity.Bits, port.StopBits};
}

std::string SettingsWords(const LineSettings& s) {
    return std::to_string(RateOf(s)) + " bit/s, data bits " + DataBitsToStr(s.dataBits) +
           ", parity " + ParityToStr(s.parity) + ", stop bits " + StopBitsToStr(s.stopBits);
}

std::vector<LineSettings> SettingsToTry(const LineSettings& fromIni, const std::vector<int>& only) {
    std::vector<int> rates = {9600};
    rates.insert(rates.end(), std::begin(kCommonRates), std::end(kCommonRates));
    for (int r : only)
        if (std::find(rates.begin(), rates.end(), r) == rates.end()) rates.push_back(r);
    // The filter holds for the settings file's entry too. With 19200 in the file and `only` =
    // {9600, 250000}, the file's entry is dropped and 9600 and then 250000 are tried at 8N1.
    const auto wanted = [&](int rate) {
        return only.empty() || std::find(only.begin(), only.end(), rate) != only.end();
    };
    std::vector<LineSettings> tries;
    const auto add = [&](const LineSettings& s) {
        if (wanted(RateOf(s)) && std::find(tries.begin(), tries.end(), s) == tries.end())
            tries.push_back(s);
    };
    add(fromIni);
    for (int r : rates)
        add(At(r));
    return tries;
}

int ListenMs(const LineSettings& s, int marginMs) {
    // Start bit, data bits (the enum counts from 0 for five), parity bit if there is one, and stop
    // bits: 8N1 gives 1 + 5 + 3 + 0 + 1 = 10. At 1200 bit/s the nine characters of the longest
    // answer then take 75 ms, at 9600 under 10 ms.
    const double bitsPerChar = 1 + 5 + static_cast<int>(s.dataBits) + (s.parity == prNone ? 0 : 1) +
                               (s.stopBits == sbOneStopBit    ? 1
                                : s.stopBits == sbTwoStopBits ? 2
                                                              : 1.5);
    // the frame out and the longest answer back ("\r\n!adrC\r\n")
    const std::size_t chars = proto::ReadAddressFrame().size() + 9;
    // Keeps a rate of 0 out of the division below.
    const int rate = std::max(1, RateOf(s));
    // The cast drops the fraction of a millisecond, so one is added to round the wire time up.
    return static_cast<int>(chars * bitsPerChar * 1000 / rate) + 1 + marginMs;
}

std::optional<char> ListenForSensor(Conversation& talk, const LineSettings& settings,
                                    int marginMs) {
    // The listen starts a new exchange, so the read frame is frame 0 and replies are judged from
    // there.
    return talk.ListenUnlessGarbled(proto::ReadAddressFrame(), ListenMs(settings, marginMs))
        .OneSensorFrom(0);
}

int Find(const FindRequest& request, TComPort& fromIni) {
    Report report("find", request.print);
    std::mutex mutex;
    std::vector<Found> found;
    // Starts with the ports that had failed before the sweep; the sweeps add theirs under the
    // mutex.
    auto failed = request.failed;
    std::atomic<bool> done{false};
    const auto sweep = [&](std::size_t index) {
        TComPort port("ComPort");
        port.Port = request.ports[index];
        for (const LineSettings& s : request.tries) {
            // Looked at between tries only: a try under way when another port finds its sensor
            // still runs to its end.
            if ((done && !request.all) || Interrupted()) return;
            Apply(s, port);
            try {
                if (request.trace) request.trace->Opening(port);
                port.Open();
                Conversation talk(port, request.trace);
                const auto heard = ListenForSensor(talk, s, request.marginMs);
                // Closed after each try, so that the next one opens the port with its own
                // settings.
                port.Close();
                if (const auto address = heard) {
                    // (without --all, the first heard is the one: another port's, heard while
                    // its try was under way, is not)
                    const std::lock_guard lock(mutex);
                    // exchange gives the old value, so only the first sweep to get here sees false
                    // and adds its find; the others then stop before their next try. With --all
                    // the flag is never set.
                    if (request.all || !done.exchange(true)) found.push_back({index, s, *address});
                    return;
                }
            } catch (const EComPort& e) {
                const std::lock_guard lock(mutex);
                // (in the words read and write give it, the system's reason with them)
                failed.emplace_back(port.Port, e.SystemError() > 0
                                                   ? e.Message() + ": " +
                                                         SystemReason(e.SystemError(), port.Port)
                                                   : e.Message());
                // One failure ends the sweep of this port: its remaining settings are not tried,
                // and it adds at most one entry to `failed`.
                return;
            } catch (const std::exception& e) {
                // (a port's thread ends with its reason told, never by an exception it let go)
                const std::lock_guard lock(mutex);
                failed.emplace_back(port.Port, e.what());
                return;
            }
        }
    };
    {
        std::vector<std::thread> sides;
        std::vector<std::size_t> here; // (a port no thread could be started for: swept here)
        for (std::size_t i = 1; i < request.ports.size(); ++i) {
            try {
                sides.emplace_back(sweep, i);
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
        // The first port is swept on the calling thread, so a single port needs no other.
        if (!request.ports.empty()) sweep(0);
        for (const std::size_t i : here)
            sweep(i);
        // The lists are read without the mutex from here on, which is sound only once the threads
        // have ended.
        for (auto& t : sides)
            t.join();
    }
    // (in the order the ports were given or listed, whichever finished first)
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.port < b.port; });
    for (const auto& [port, reason] : failed)
        Emit(stderr, "tarvik-cli: " + Shown(port) + ": " + Shown(reason) + "; skipped\n", 0);
    std::string text, list, skipped;
    for (const Found& f : found) {
        const std::string& port = request.ports[f.port];
        JsonObject entry;
        entry.Add("port", JsonString(port));
        entry.Add("baud", std::to_string(RateOf(f.settings)));
        // The enum counts from 0 for five data bits, so eight is stored as 3 and printed as 8.
        entry.Add("data_bits", std::to_string(static_cast<int>(f.settings.dataBits) + 5));
        entry.Add("parity", JsonString(ParityToStr(f.settings.parity)));
        entry.Add("stop_bits", JsonString(StopBitsToStr(f.settings.stopBits)));
        entry.Add("address", JsonString(AddressUtf8(f.address)));
        if (!list.empty()) list += ',';
        list += entry.Text();
        if (!text.empty()) text += '\n';
        text +=
            Shown(port) + "  " + SettingsWords(f.settings) + ": address " + AddressUtf8(f.address);
    }
    for (const auto& [port, reason] : failed) {
        JsonObject entry;
        entry.Add("port", JsonString(port));
        entry.Add("error", JsonString(reason));
        if (!skipped.empty()) skipped += ',';
        skipped += entry.Text();
    }
    report.Add("found", "[" + list + "]");
    report.Add("skipped", "[" + skipped + "]");
    if (found.empty()) {
        // A sweep adds at most one failure, so the sizes match only if each requested port failed.
        // With three ports and one earlier failure that takes four entries; three mean that some
        // port was listened on without an answer. An empty request also counts as none tried.
        const bool noneTried = failed.size() == request.ports.size() + request.failed.size();
        return report.Fail(noneTried ? kPortFailure : kNoAnswer,
                           noneTried ? "no port could be tried"
                                     : "no sensor answered on " +
                                           std::to_string(request.ports.size()) + " port(s)");
    }
    if (request.writeIni) {
        // After the sort this is the earliest port in the request that had a sensor, not the one
        // that answered first.
        const Found& first = found.front();
        fromIni.Port = request.ports[first.port];
        Apply(first.settings, fromIni);
        try {
            fromIni.StoreSettings(stIniFile, kSettingsFile);
        } catch (const EComPort& e) {
            // (what was found is printed all the same: the sensor is there, only not saved)
            if (request.print == Print::kText && Emit(stdout, text + "\n", kDone) != kDone)
                return kOutputFailure;
            // A cause of 0 means there is no system reason to add, and the message goes out
            // without one.
            const int cause = fromIni.StoreFailure();
            return report.Fail(kOutputFailure, std::string(kSettingsFile) + ": " + e.Message() +
                                                   (cause ? ": " + FileReason(cause) : "") +
                                                   "; nothing written there");
        }
        report.Add("written", JsonString(kSettingsFile));
        text += "\n(written to " + std::string(kSettingsFile) + ")";
    }
    return report.Done(text);
}

} // namespace tarvik::cli
