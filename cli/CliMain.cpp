// tarvik-cli: reads and writes a sensor's address from scripts. It takes the port and line
// settings from ./tarvik.ini as the window does (and never writes that file), sends the same
// frames, and runs replies through the same assembler, but it waits for the answer.

#include "AddressProtocol.h"
#include "ComPort.h"
#include "ComStrings.h"
#include "Cp1251.h"
#include "EnumComPorts.h"
#include "IniFile.h"
#include "PosixLine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace tarvik;
namespace proto = tarvik::protocol;

namespace {

enum Exit { kDone = 0, kNoAnswer = 1, kPortFailure = 2, kUsage = 64 };

constexpr const char* kUsageText = R"(Usage: tarvik-cli COMMAND [options]

Commands:
  ports              list the serial ports (as the setup dialog lists them), with their
                     driver and, for USB adapters, vendor:product and serial number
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
  --json             print one JSON object for the command on standard output
  --help             show this text

Line settings not given come from ./tarvik.ini as the window reads them; the file is never
written. Addresses are Windows-1251 bytes on the wire, shown here as Unicode text.

Exit codes:
  0   done (for write --verify: the sensor answers the new address)
  1   no answer within the time limit, or a wrong answer
  2   the port or the settings failed (the window's messages, with the system's reason)
  64  usage error
)";

struct Options {
    std::string command;
    std::string newAddress; // UTF-8 as typed
    std::optional<std::string> port, baud, dataBits, stopBits, parity, flow;
    int timeoutMs = 1000;
    bool verify = false;
    bool json = false;
    std::string sysfs = kSysfsTtyRoot;
};

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What the command prints: a line of text, or one JSON object of these fields.
class Report {
  public:
    explicit Report(const Options& o) : json_(o.json) { Add("command", JsonString(o.command)); }
    void Add(const std::string& key, const std::string& jsonValue) {
        fields_ += (fields_.empty() ? "" : ",") + JsonString(key) + ":" + jsonValue;
    }
    int Fail(int code, const std::string& message) {
        std::fprintf(stderr, "tarvik-cli: %s\n", message.c_str());
        Add("error", JsonString(message));
        Add("exit", std::to_string(code));
        Print();
        return code;
    }
    int Done(const std::string& text) {
        Add("exit", "0");
        if (!json_) std::printf("%s\n", text.c_str());
        Print();
        return kDone;
    }

  private:
    void Print() {
        if (json_) std::printf("{%s}\n", fields_.c_str());
    }
    bool json_;
    std::string fields_;
};

[[noreturn]] void UsageError(const std::string& problem) {
    std::fprintf(stderr, "tarvik-cli: %s\nTry 'tarvik-cli --help'.\n", problem.c_str());
    std::exit(kUsage);
}

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsageText, stdout);
            std::exit(kDone);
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
            const auto ms = ParseInteger(value());
            if (!ms || *ms < 0) UsageError("--timeout takes a whole number of milliseconds");
            o.timeoutMs = *ms;
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--sysfs") { // a made-up sysfs tree, for tests
            o.sysfs = value();
        } else if (a.starts_with("--")) {
            UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) UsageError("no command given");
    o.command = positional[0];
    const std::size_t want = o.command == "write" ? 2 : 1;
    if (o.command != "ports" && o.command != "read" && o.command != "write")
        UsageError("unknown command " + o.command);
    if (positional.size() != want)
        UsageError(o.command == "write" ? "write takes exactly one address"
                                        : o.command + " takes no argument");
    if (o.command == "write") o.newAddress = positional[1];
    if (o.verify && o.command != "write") UsageError("--verify goes with write");
    return o;
}

// The command line's text forms are checked, not silently replaced as a hand-edited file's are.
template <class E>
E Checked(const std::string& text, std::span<const std::string_view> texts, const char* option) {
    const auto index = FindText(texts, text);
    if (!index) UsageError(std::string("unknown value for ") + option + ": " + text);
    return static_cast<E>(*index);
}

void ApplyOverrides(const Options& o, TComPort& port) {
    if (o.port) port.Port = *o.port;
    if (o.baud) {
        const TBaudRate listed = StrToBaudRate(*o.baud);
        if (BaudRateToStr(listed) == *o.baud && listed != brCustom) {
            port.BaudRate = listed;
        } else if (const auto rate = ParseInteger(*o.baud); rate && *rate > 0) {
            port.BaudRate = brCustom;
            port.CustomBaudRate = *rate;
        } else {
            UsageError("--baud takes a rate in bit/s: " + *o.baud);
        }
    }
    if (o.dataBits) port.DataBits = Checked<TDataBits>(*o.dataBits, DataBitsTexts(), "--data-bits");
    if (o.stopBits) port.StopBits = Checked<TStopBits>(*o.stopBits, StopBitsTexts(), "--stop-bits");
    if (o.parity) port.Parity.Bits = Checked<TParityBits>(*o.parity, ParityTexts(), "--parity");
    if (o.flow)
        port.FlowControl.SetFlowControl(
            Checked<TFlowControl>(*o.flow, FlowControlTexts(), "--flow"));
}

// The address typed on the command line as Windows-1251 bytes; nullopt if some character has
// no byte there. The one-character rule is applied to the result, as in the window.
std::optional<std::string> Utf8ToCp1251(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        std::size_t n;
        if (b < 0x80) {
            c = b, n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, n = 4;
        } else {
            return std::nullopt;
        }
        if (i + n > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        const auto byte = proto::UnicodeToCp1251(c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
        i += n;
    }
    return out;
}

std::string Reason(int err) {
    std::string reason = std::strerror(err);
    if (err == EACCES || err == EPERM)
        reason += "; permission denied: add the user to the dialout group";
    else if (err == EWOULDBLOCK || err == EBUSY)
        reason += "; another program holds the port";
    return reason;
}

std::string PortFailure(const TComPort& port, const EComPort& e) {
    std::string text = port.Port + ": " + e.Message();
    if (e.SystemError() > 0) text += ": " + Reason(e.SystemError());
    return text;
}

// A failure of the line while we wait (the adapter pulled out) ends the wait.
std::optional<std::string> g_lineFailure;
QEventLoop* g_wait = nullptr;
void LineFailed(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        g_lineFailure = e.what();
    }
    if (g_wait) g_wait->quit();
}

class Conversation {
  public:
    explicit Conversation(TComPort& port) : port_(port) {
        port_.OnRxChar = [this](TObject*, int count) {
            std::string batch;
            port_.ReadStr(batch, count);
            for (char c : batch)
                if (auto r = proto::AssemblerStep(std::string_view(&c, 1), rxChar_, rxBuffer_))
                    reply_ = r;
            if (reply_ && g_wait) g_wait->quit();
        };
    }

    // Sends a frame and waits for an address reply; nullopt when none came in time.
    std::optional<proto::Reply> Ask(const std::string& frame, int timeoutMs) {
        reply_.reset();
        port_.WriteStr(frame);
        QEventLoop loop;
        g_wait = &loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!reply_ && !g_lineFailure) loop.exec();
        g_wait = nullptr;
        if (g_lineFailure) throw EComPort(CE_ReadFailed, *g_lineFailure);
        return reply_;
    }

  private:
    TComPort& port_;
    std::string rxChar_, rxBuffer_;
    std::optional<proto::Reply> reply_;
};

std::string AddressFields(Report& report, char address) {
    const std::string text = proto::Cp1251ToUtf8(std::string_view(&address, 1));
    report.Add("address", JsonString(text));
    report.Add("byte", std::to_string(static_cast<unsigned char>(address)));
    return text;
}

int Ports(const Options& o, TComPort& port) {
    Report report(o);
    std::string list, text;
    for (const auto& device : EnumComPorts(o.sysfs, port.Port)) {
        const PortDetails d = DescribeComPort(device, o.sysfs);
        list += (list.empty() ? "" : ",") + std::string("{\"device\":") + JsonString(device) +
                ",\"driver\":" + JsonString(d.driver) + ",\"vendor\":" + JsonString(d.vendor) +
                ",\"product\":" + JsonString(d.product) + ",\"serial\":" + JsonString(d.serial) +
                "}";
        text += (text.empty() ? "" : "\n") + device;
        if (!d.driver.empty()) text += "  driver=" + d.driver;
        if (!d.vendor.empty()) text += "  usb=" + d.vendor + ":" + d.product;
        if (!d.serial.empty()) text += "  serial=" + d.serial;
    }
    report.Add("ports", "[" + list + "]");
    return report.Done(text);
}

int Talk(const Options& o, TComPort& port) {
    Report report(o);
    std::optional<std::string> address;
    if (o.command == "write") {
        address = Utf8ToCp1251(o.newAddress);
        if (!address || proto::CheckNewAddress(*address)) {
            std::fprintf(stderr, "tarvik-cli: %s\n",
                         proto::Cp1251ToUtf8(proto::kBadAddressMessage).c_str());
            std::exit(kUsage);
        }
    }
    report.Add("port", JsonString(port.Port));
    try {
        port.Open();
        // Whatever waited in the port before we asked is not an answer to us.
        for (std::string stale; port.ReadStr(stale, 4096) > 0;) {
        }
        Conversation talk(port);
        if (o.command == "read") {
            const auto reply = talk.Ask(proto::ReadAddressFrame(), o.timeoutMs);
            if (!reply)
                return report.Fail(kNoAnswer, port.Port + ": no address reply within " +
                                                  std::to_string(o.timeoutMs) + " ms");
            return report.Done(AddressFields(report, reply->address));
        }
        // The sensor may answer a write like a read, or not at all: wait for either.
        talk.Ask(proto::WriteAddressFrame(*address), o.timeoutMs);
        AddressFields(report, (*address)[0]);
        if (!o.verify) return report.Done(proto::Cp1251ToUtf8(*address));
        const auto reply = talk.Ask(proto::ReadAddressFrame(), o.timeoutMs);
        report.Add("verified", reply && reply->address == (*address)[0] ? "true" : "false");
        if (!reply)
            return report.Fail(kNoAnswer, port.Port +
                                              ": no address reply to the read-back within " +
                                              std::to_string(o.timeoutMs) + " ms");
        if (reply->address != (*address)[0])
            return report.Fail(kNoAnswer, port.Port + ": the sensor answers " +
                                              proto::Cp1251ToUtf8(std::string(1, reply->address)) +
                                              ", not " + proto::Cp1251ToUtf8(*address));
        return report.Done(proto::Cp1251ToUtf8(*address));
    } catch (const EComPort& e) {
        return report.Fail(kPortFailure, PortFailure(port, e));
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    QCoreApplication app(argc, argv);
    SetExceptionHandler(LineFailed);
    TComPort port;
    try {
        port.LoadSettings(stIniFile, "./tarvik.ini");
    } catch (const EComPort& e) {
        return Report(o).Fail(kPortFailure, std::string("./tarvik.ini: ") + e.Message());
    }
    ApplyOverrides(o, port);
    if (o.command == "ports") return Ports(o, port);
    return Talk(o, port);
}
