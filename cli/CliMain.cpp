// tarvik-cli: reads and writes a sensor's address from scripts. It takes the port and line
// settings from ./tarvik.ini as the window does (and never writes that file), sends the same
// frames, and runs replies through the same assembler, but it waits for the answer. It needs no
// event loop of a toolkit: it waits through the serial component itself.

#include "AddressProtocol.h"
#include "ComPort.h"
#include "ComStrings.h"
#include "Console.h"
#include "Cp1251.h"
#include "EnumComPorts.h"
#include "IniFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tarvik;
namespace proto = tarvik::protocol;

namespace {

enum Exit { kDone = 0, kNoAnswer = 1, kPortFailure = 2, kUsage = 64, kOutputFailure = 74 };

constexpr const char* kUsageText = R"(Usage: tarvik-cli COMMAND [options]

Commands:
  ports              list the serial ports (as the setup dialog lists them), with their
                     driver and, for USB adapters, vendor:product ids, name and serial number
  read               send the read-address frame and print the address the sensor answers
  write C            write the one-character address C; with --verify read it back

Options:
  --port NAME        the port (default: Port in ./tarvik.ini, else COM1, that is /dev/ttyS0)
  --baud RATE        110 ... 256000, or any other rate in bit/s
  --data-bits N      5, 6, 7 or 8
  --stop-bits N      1 or 2 (1.5 is refused by Linux)
  --parity P         None, Odd, Even, Mark or Space
  --flow F           None, Hardware, Software or Custom
  --timeout MS       how long to wait for an answer (default 1000)
  --verify           with write: read the address back and compare
  --json             print one JSON object on standard output, for errors too
  --help             show this text

Line settings not given come from ./tarvik.ini as the window reads them; the file is never
written. Addresses are Windows-1251 bytes on the wire, shown here as Unicode text.

Exit codes:
  0   done (for write --verify: the sensor answers the new address)
  1   no answer within the time limit, or a wrong answer
  2   the port or the settings failed (the window's messages, with the system's reason)
  64  usage error
  74  the result could not be written to standard output
)";

// Text as this program holds it, as valid UTF-8: UTF-8 stays as it is, and any other byte is a
// Windows-1251 character (the settings file's and the sensor's code page).
std::string AsUtf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t n = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        bool valid = n > 0 && i + n <= bytes.size() && !(n == 2 && b < 0xC2);
        for (std::size_t k = 1; valid && k < n; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += proto::Cp1251ToUtf8(bytes.substr(i, 1));
            ++i;
        }
    }
    return out;
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : AsUtf8(bytes)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// For a message on the terminal: control bytes (a NUL in a hand-edited port name) shown as \xNN
// instead of cutting or garbling the line.
std::string Shown(std::string_view bytes) {
    std::string out;
    for (unsigned char c : AsUtf8(bytes)) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool g_json = false;

// Everything reaches standard output through here; a result that could not be written is a
// failure of its own, never a silent success.
int Emit(std::FILE* stream, const std::string& text, int code) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        const int err = errno;
        if (stream == stdout) {
            const std::string m =
                "tarvik-cli: cannot write the result: " + std::string(std::strerror(err)) + "\n";
            std::fwrite(m.data(), 1, m.size(), stderr);
            return kOutputFailure;
        }
    }
    return code;
}

class JsonObject {
  public:
    void Add(const std::string& key, const std::string& jsonValue) {
        if (!fields_.empty()) fields_ += ',';
        fields_ += JsonString(key);
        fields_ += ':';
        fields_ += jsonValue;
    }
    std::string Text() const { return "{" + fields_ + "}"; }

  private:
    std::string fields_;
};

// What the command prints: a line of text, or one JSON object of these fields.
class Report : public JsonObject {
  public:
    explicit Report(const std::string& command) { Add("command", JsonString(command)); }
    int Fail(int code, const std::string& message) {
        Emit(stderr, "tarvik-cli: " + Shown(message) + "\n", code);
        Add("error", JsonString(message));
        Add("exit", std::to_string(code));
        return g_json ? Emit(stdout, Text() + "\n", code) : code;
    }
    int Done(const std::string& text) {
        Add("exit", "0");
        return Emit(stdout, (g_json ? Text() : text) + "\n", kDone);
    }
};

struct UsageError {
    std::string command, problem;
};

struct Options {
    std::string command;
    std::string newAddress; // UTF-8 as typed
    std::optional<std::string> port, baud, dataBits, stopBits, parity, flow;
    int timeoutMs = 1000;
    bool verify = false;
    bool help = false;
    std::string sysfs = kPortListRoot;
};

// Milliseconds as a script writes them: decimal digits only.
std::optional<int> Milliseconds(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{o.command, a + " needs a value"};
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--port") {
            o.port = value();
        } else if (a == "--baud") {
            o.baud = value();
        } else if (a == "--data-bits") {
            o.dataBits = value();
        } else if (a == "--stop-bits") {
            o.stopBits = value();
        } else if (a == "--parity") {
            o.parity = value();
        } else if (a == "--flow") {
            o.flow = value();
        } else if (a == "--timeout") {
            const auto ms = Milliseconds(value());
            if (!ms) throw UsageError{o.command, "--timeout takes a whole number of milliseconds"};
            o.timeoutMs = *ms;
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--json") {
            g_json = true;
        } else if (a == "--sysfs") { // a made-up sysfs tree, for tests
            o.sysfs = value();
        } else if (a.starts_with("--")) {
            throw UsageError{o.command, "unknown option " + a};
        } else {
            positional.push_back(a);
            if (positional.size() == 1) o.command = a;
        }
    }
    if (o.help) return o;
    if (positional.empty()) throw UsageError{"", "no command given"};
    if (o.command != "ports" && o.command != "read" && o.command != "write")
        throw UsageError{o.command, "unknown command " + o.command};
    const std::size_t want = o.command == "write" ? 2 : 1;
    if (positional.size() != want)
        throw UsageError{o.command, o.command == "write" ? "write takes exactly one address"
                                                         : o.command + " takes no argument"};
    if (o.command == "write") o.newAddress = positional[1];
    if (o.verify && o.command != "write") throw UsageError{o.command, "--verify goes with write"};
    return o;
}

// The command line's text forms are checked, not silently replaced as a hand-edited file's are.
template <class E>
E Checked(const Options& o, const std::string& text, std::span<const std::string_view> texts,
          const char* option) {
    const auto index = FindText(texts, text);
    if (!index)
        throw UsageError{o.command, std::string("unknown value for ") + option + ": " + text};
    return static_cast<E>(*index);
}

void ApplyOverrides(const Options& o, TComPort& port) {
    if (o.port) port.Port = *o.port;
    if (o.baud) {
        const TBaudRate listed = StrToBaudRate(*o.baud);
        if (BaudRateToStr(listed) == *o.baud && listed != brCustom) {
            port.BaudRate = listed;
        } else if (const auto rate = Milliseconds(*o.baud); rate && *rate > 0) {
            port.BaudRate = brCustom;
            port.CustomBaudRate = *rate;
        } else {
            throw UsageError{o.command, "--baud takes a rate in bit/s: " + *o.baud};
        }
    }
    if (o.dataBits)
        port.DataBits = Checked<TDataBits>(o, *o.dataBits, DataBitsTexts(), "--data-bits");
    if (o.stopBits)
        port.StopBits = Checked<TStopBits>(o, *o.stopBits, StopBitsTexts(), "--stop-bits");
    if (o.parity) port.Parity.Bits = Checked<TParityBits>(o, *o.parity, ParityTexts(), "--parity");
    if (o.flow)
        port.FlowControl.SetFlowControl(
            Checked<TFlowControl>(o, *o.flow, FlowControlTexts(), "--flow"));
}

std::string PortFailure(const TComPort& port, const EComPort& e) {
    std::string text = port.Port + ": " + e.Message();
    if (e.SystemError() > 0) text += ": " + SystemReason(e.SystemError());
    return text;
}

using Clock = std::chrono::steady_clock;

class Conversation {
  public:
    explicit Conversation(TComPort& port) : port_(port) {
        port_.OnRxChar = [this](TObject*, int count) {
            std::string batch;
            port_.ReadStr(batch, count);
            lastByte_ = Clock::now();
            if (auto r = proto::AssembleBatch(batch, rxChar_, rxBuffer_)) {
                reply_ = r;
                ++replies_;
            }
        };
    }

    // Sends a frame and waits for an address reply; nullopt when none came in time. Whatever
    // waited before the frame went out, a reply half received included, is dropped first: it
    // is no answer to this frame.
    std::optional<proto::Reply> Ask(const std::string& frame, int timeoutMs) {
        Forget();
        port_.WriteStr(frame);
        WaitUntil(Clock::now() + std::chrono::milliseconds(timeoutMs),
                  [&] { return reply_.has_value(); });
        return reply_;
    }

    // As Ask, for a sensor that may still send a late answer to an earlier frame: the replies
    // are collected until the line has been quiet for the time limit, and the last one counts,
    // since the sensor answers in order.
    std::optional<proto::Reply> AskLast(const std::string& frame, int timeoutMs) {
        Forget();
        port_.WriteStr(frame);
        const auto limit = std::chrono::milliseconds(timeoutMs);
        const auto end = Clock::now() + 3 * limit;
        lastByte_ = Clock::now();
        WaitUntil(
            end, [&] { return replies_ > 0 && Clock::now() - lastByte_ >= limit; },
            [&] { return replies_ > 0 ? std::min(end, lastByte_ + limit) : end; });
        return reply_;
    }

  private:
    void Forget() {
        for (std::string stale; port_.ReadStr(stale, 4096) > 0;) {
        }
        rxChar_.clear();
        rxBuffer_.clear();
        reply_.reset();
        replies_ = 0;
    }

    // Handles line events as they come, until `done` holds or the deadline (which `next` may
    // move) has passed. A failure of the line is raised from here.
    void WaitUntil(Clock::time_point end, const std::function<bool()>& done,
                   const std::function<Clock::time_point()>& next = {}) {
        while (!done()) {
            const Clock::time_point until = next ? next() : end;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                if (!next || until >= end) return;
                continue;
            }
            port_.WaitForLine(static_cast<int>(left));
        }
    }

    TComPort& port_;
    std::string rxChar_, rxBuffer_;
    std::optional<proto::Reply> reply_;
    int replies_ = 0;
    Clock::time_point lastByte_{};
};

std::string AddressFields(Report& report, char address) {
    const std::string text = proto::Cp1251ToUtf8(std::string_view(&address, 1));
    report.Add("address", JsonString(text));
    report.Add("byte", std::to_string(static_cast<unsigned char>(address)));
    return text;
}

int Ports(const Options& o, TComPort& port) {
    Report report(o.command);
    std::string list, text;
    for (const auto& device : EnumComPorts(o.sysfs, port.Port)) {
        const PortDetails d = DescribeComPort(device, o.sysfs);
        JsonObject entry;
        entry.Add("device", JsonString(device));
        entry.Add("driver", JsonString(d.driver));
        entry.Add("vendor_id", JsonString(d.vendorId));
        entry.Add("product_id", JsonString(d.productId));
        entry.Add("manufacturer", JsonString(d.manufacturer));
        entry.Add("product", JsonString(d.product));
        entry.Add("serial", JsonString(d.serial));
        if (!list.empty()) list += ',';
        list += entry.Text();
        if (!text.empty()) text += '\n';
        text += Shown(device);
        if (!d.driver.empty()) text += "  driver=" + Shown(d.driver);
        if (!d.vendorId.empty()) text += "  usb=" + Shown(d.vendorId + ":" + d.productId);
        if (!d.product.empty()) text += "  \"" + Shown(d.product) + "\"";
        if (!d.serial.empty()) text += "  serial=" + Shown(d.serial);
    }
    report.Add("ports", "[" + list + "]");
    return report.Done(text);
}

int Talk(const Options& o, TComPort& port) {
    Report report(o.command);
    std::optional<std::string> address;
    if (o.command == "write") {
        address = proto::Utf8ToCp1251(o.newAddress);
        if (!address || proto::CheckNewAddress(*address))
            return report.Fail(kUsage, proto::Cp1251ToUtf8(proto::kBadAddressMessage));
    }
    report.Add("port", JsonString(port.Port));
    const std::string limit = " within " + std::to_string(o.timeoutMs) + " ms";
    try {
        port.Open();
        Conversation talk(port);
        if (o.command == "read") {
            const auto reply = talk.Ask(proto::ReadAddressFrame(), o.timeoutMs);
            if (!reply) return report.Fail(kNoAnswer, port.Port + ": no address reply" + limit);
            return report.Done(AddressFields(report, reply->address));
        }
        // The sensor may answer a write like a read, or not at all: wait for either.
        const bool answered = talk.Ask(proto::WriteAddressFrame(*address), o.timeoutMs).has_value();
        AddressFields(report, (*address)[0]);
        if (!o.verify) return report.Done(proto::Cp1251ToUtf8(*address));
        report.Add("write_answered", answered ? "true" : "false");
        if (!answered)
            Emit(stderr,
                 "tarvik-cli: " + Shown(port.Port) + ": no answer to the write" + limit +
                     "; the read-back waits for the line to go quiet\n",
                 0);
        // Without an answer to the write, that answer may still come after the read-back
        // frame: only the last reply then tells what the sensor keeps.
        const auto reply = answered ? talk.Ask(proto::ReadAddressFrame(), o.timeoutMs)
                                    : talk.AskLast(proto::ReadAddressFrame(), o.timeoutMs);
        report.Add("verified", reply && reply->address == (*address)[0] ? "true" : "false");
        if (!reply)
            return report.Fail(kNoAnswer,
                               port.Port + ": no address reply to the read-back" + limit);
        if (reply->address != (*address)[0])
            return report.Fail(kNoAnswer, port.Port + ": the sensor answers " +
                                              proto::Cp1251ToUtf8(std::string(1, reply->address)) +
                                              ", not " + proto::Cp1251ToUtf8(*address));
        return report.Done(proto::Cp1251ToUtf8(*address));
    } catch (const EComPort& e) {
        return report.Fail(kPortFailure, PortFailure(port, e));
    }
}

int Run(int argc, char** argv) {
    Options o;
    try {
        o = Parse(argc, argv);
        if (o.help) {
            if (!g_json) return Emit(stdout, kUsageText, kDone);
            Report help("help");
            help.Add("usage", JsonString(kUsageText));
            return help.Done({});
        }
        TComPort port;
        try {
            port.LoadSettings(stIniFile, "./tarvik.ini");
        } catch (const EComPort& e) {
            return Report(o.command).Fail(kPortFailure, "./tarvik.ini: " + e.Message());
        }
        ApplyOverrides(o, port);
        if (o.command == "ports") return Ports(o, port);
        return Talk(o, port);
    } catch (const UsageError& e) {
        const int code = Report(e.command).Fail(kUsage, e.problem);
        if (!g_json) Emit(stderr, "Try 'tarvik-cli --help'.\n", code);
        return code;
    }
}

} // namespace

int main(int argc, char** argv) {
    PrepareStandardStreams();
    return Run(argc, argv);
}
