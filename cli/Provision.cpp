#include "Provision.h"

#include "AddressProtocol.h"
#include "Console.h"
#include "Conversation.h"
#include "Cp1251.h"
#include "Output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

namespace {

// A sensor is looked for, and watched for leaving, a frame this often.
constexpr int kPollMs = 300;
// It has gone when this many frames in a row went unanswered.
constexpr int kGoneAfterMisses = 3;

constexpr const char* kLogHeader = "time,port,found,written,result,detail";

std::string Utf8(char address) {
    return proto::Cp1251ToUtf8(std::string(1, address));
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One line of the log split into its fields; nullopt when it is not CSV.
std::optional<std::vector<std::string>> CsvFields(std::istream& in) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (int c; (c = in.get()) != EOF;) {
        if (quoted) {
            if (c == '"' && in.peek() == '"') {
                fields.back() += static_cast<char>(in.get());
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += static_cast<char>(c);
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            return fields;
        } else if (c != '\r') {
            fields.back() += static_cast<char>(c);
        }
    }
    return std::nullopt; // a line must end: a torn last line is no record
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* t = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", t);
    return text;
}

struct LogError {
    std::string message;
};

// The log of what was given: read once at the start, appended to a line a sensor, each line
// on the disk before the next sensor is taken.
class ProvisionLog {
  public:
    explicit ProvisionLog(const std::string& path) : path_(path) {
        if (path.empty()) return;
        std::ifstream in(path, std::ios::binary);
        bool empty = true;
        if (in) {
            for (int line = 1; in.peek() != EOF; ++line) {
                empty = false;
                const auto fields = CsvFields(in);
                if (!fields || fields->size() != 6)
                    throw LogError{path + ": line " + std::to_string(line) +
                                   " is not a line of this log; mend or move the file"};
                if (line == 1 && (*fields)[0] == "time") continue;
                const auto written = proto::Utf8ToCp1251((*fields)[3]);
                if ((*fields)[4] == "verified" && written && written->size() == 1)
                    given_ += *written;
            }
        }
        file_.reset(std::fopen(path.c_str(), "ab"));
        if (!file_) throw LogError{path + ": " + std::strerror(errno)};
        if (empty) Append(kLogHeader);
    }

    // The addresses verified in earlier runs with this log.
    const std::string& Given() const { return given_; }

    void Append(const std::string& line) {
        if (!file_) return;
        const std::string text = line + "\r\n";
        if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() ||
            std::fflush(file_.get()) != 0 || !SyncToDisk(file_.get()))
            throw LogError{path_ + ": " + std::strerror(errno)};
    }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    std::string given_;
    std::unique_ptr<std::FILE, Closer> file_;
};

using Clock = std::chrono::steady_clock;

class Provisioner {
  public:
    Provisioner(const ProvisionRequest& request, TComPort& port, std::string addresses,
                ProvisionLog& log)
        : request_(request), port_(port), addresses_(std::move(addresses)), log_(log) {}

    int Run() {
        std::size_t next = NextFree(0);
        Say("Provisioning " + Shown(port_.Port) + ": " + std::to_string(Left(next)) +
            " addresses to give. Ctrl+C ends.");
        Conversation talk(port_);
        while (next < addresses_.size() && !Interrupted()) {
            Say("Waiting for a sensor; next address " + Utf8(addresses_[next]) + " ...");
            const auto found = WaitForSensor(talk);
            if (!found) break;
            if (Sensor(talk, *found, addresses_[next])) next = NextFree(next + 1);
            if (next >= addresses_.size()) break;
            Say("Unplug the sensor.");
            if (!WaitUntilGone(talk)) break;
            Event("gone");
        }
        return Summary(next);
    }

  private:
    std::size_t NextFree(std::size_t from) const {
        while (from < addresses_.size() && log_.Given().find(addresses_[from]) != std::string::npos)
            ++from;
        return from;
    }

    int Left(std::size_t from) const {
        int left = 0;
        for (std::size_t i = from; i < addresses_.size(); ++i)
            if (log_.Given().find(addresses_[i]) == std::string::npos) ++left;
        return left;
    }

    // A read frame each poll until a sensor answers; nullopt at Ctrl+C. Each poll takes its
    // full time, so an answering line is not flooded with frames.
    std::optional<char> WaitForSensor(Conversation& talk) {
        while (!Interrupted()) {
            const auto start = Clock::now();
            if (const auto reply = talk.Ask(proto::ReadAddressFrame(), kPollMs, true))
                return reply->address;
            RestOfPoll(talk, start);
        }
        return std::nullopt;
    }

    bool WaitUntilGone(Conversation& talk) {
        for (int misses = 0; misses < kGoneAfterMisses;) {
            if (Interrupted()) return false;
            const auto start = Clock::now();
            misses = talk.Ask(proto::ReadAddressFrame(), kPollMs, true) ? 0 : misses + 1;
            RestOfPoll(talk, start);
        }
        return true;
    }

    void RestOfPoll(Conversation& talk, Clock::time_point start) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (spent < kPollMs) talk.Pause(static_cast<int>(kPollMs - spent));
    }

    // Writes `address` to the sensor found answering `found`; gives whether it verified.
    bool Sensor(Conversation& talk, char found, char address) {
        const auto start = Clock::now();
        const bool answered =
            talk.Ask(proto::WriteAddressFrame(std::string(1, address)), request_.timeoutMs)
                .has_value();
        const auto reply = ReadBack(talk, answered, request_.timeoutMs);
        const std::string problem = ReadBackProblem(reply, address, request_.timeoutMs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::string time = UtcNow();
        log_.Append(time + "," + CsvField(port_.Port) + "," + CsvField(Utf8(found)) + "," +
                    CsvField(Utf8(address)) + "," + (problem.empty() ? "verified" : "failed") +
                    "," + CsvField(problem));
        problem.empty() ? ++given_ : ++failed_;
        if (g_json) {
            JsonObject e;
            e.Add("command", "\"provision\"");
            e.Add("event", "\"sensor\"");
            e.Add("time", JsonString(time));
            e.Add("port", JsonString(port_.Port));
            e.Add("found", JsonString(Utf8(found)));
            e.Add("written", JsonString(Utf8(address)));
            e.Add("verified", problem.empty() ? "true" : "false");
            if (!problem.empty()) e.Add("error", JsonString(problem));
            e.Add("ms", std::to_string(ms));
            Out(e.Text());
        } else if (problem.empty()) {
            Out(time + "  found " + Shown(Utf8(found)) + "  wrote " + Shown(Utf8(address)) +
                    "  verified (" + std::to_string(ms) + " ms)",
                IsTerminal(stdout) ? "\a" : "");
        } else {
            Out(time + "  found " + Shown(Utf8(found)) + "  wrote " + Shown(Utf8(address)) +
                "  FAILED: " + Shown(problem) + ". Set this sensor aside; " + Shown(Utf8(address)) +
                " goes to the next one.");
        }
        return problem.empty();
    }

    int Summary(std::size_t next) {
        const int left = Left(next);
        const int code = failed_ > 0 ? kNoAnswer : kDone;
        if (g_json) {
            JsonObject e;
            e.Add("command", "\"provision\"");
            e.Add("event", "\"summary\"");
            e.Add("given", std::to_string(given_));
            e.Add("failed", std::to_string(failed_));
            e.Add("left", std::to_string(left));
            e.Add("exit", std::to_string(code));
            Out(e.Text());
        } else {
            Out("Given " + std::to_string(given_) + ", failed " + std::to_string(failed_) +
                ", left " + std::to_string(left) + ".");
        }
        return outputFailed_ ? kOutputFailure : code;
    }

    void Event(const char* name) {
        if (!g_json) return;
        JsonObject e;
        e.Add("command", "\"provision\"");
        e.Add("event", JsonString(name));
        Out(e.Text());
    }

    // A prompt for the technician: on the terminal, not among the results.
    void Say(const std::string& text) {
        if (!g_json) Emit(stderr, text + "\n", 0);
    }

    void Out(const std::string& line, const std::string& extra = {}) {
        if (Emit(stdout, line + extra + "\n", kDone) != kDone) outputFailed_ = true;
    }

    const ProvisionRequest& request_;
    TComPort& port_;
    const std::string addresses_;
    ProvisionLog& log_;
    int given_ = 0, failed_ = 0;
    bool outputFailed_ = false;
};

} // namespace

std::optional<std::string> AddressList(const std::string& typed, std::string& problem) {
    const auto bytes = proto::Utf8ToCp1251(typed);
    if (!bytes) {
        problem = "the addresses must be Windows-1251 characters: " + typed;
        return std::nullopt;
    }
    std::string list;
    std::stringstream items(*bytes);
    for (std::string item; std::getline(items, item, ',');) {
        if (item.size() == 1) {
            list += item;
        } else if (item.size() == 3 && item[1] == '-' &&
                   static_cast<unsigned char>(item[0]) <= static_cast<unsigned char>(item[2])) {
            for (int c = static_cast<unsigned char>(item[0]);
                 c <= static_cast<unsigned char>(item[2]); ++c)
                list += static_cast<char>(c);
        } else {
            problem = "not an address or a range of addresses: \"" + proto::Cp1251ToUtf8(item) +
                      "\" (one character, or two joined by -, the first not after the second)";
            return std::nullopt;
        }
    }
    if (list.empty() || bytes->back() == ',') {
        problem = "no address in the list: " + typed;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.find(list[i], i + 1) != std::string::npos) {
            problem = "address " + Utf8(list[i]) + " is listed twice: two sensors would share it";
            return std::nullopt;
        }
    return list;
}

int Provision(const ProvisionRequest& request, TComPort& port) {
    Report report("provision");
    std::string problem;
    const auto addresses = AddressList(request.addresses, problem);
    if (!addresses) return report.Fail(kUsage, problem);
    try {
        ProvisionLog log(request.log);
        port.Open();
        CatchInterrupt();
        return Provisioner(request, port, *addresses, log).Run();
    } catch (const LogError& e) {
        return report.Fail(kOutputFailure, e.message);
    } catch (const EComPort& e) {
        return report.Fail(kPortFailure, PortFailure(port, e));
    }
}

} // namespace tarvik::cli
