#pragma once
// Test fixtures shared by the suites: the kit (pseudo-terminals, child processes, scratch
// folders), and what the suites that run Qt's event loop need besides.

#include "Kit.h"

#include <functional>
#include <string>
#include <vector>

namespace tarvik::testkit {
using namespace tarvik::kit;

// tarvik-sensor running as a child process; killed and reaped on destruction.
class SensorProcess {
  public:
    explicit SensorProcess(const std::vector<std::string>& args = {});
    ~SensorProcess();
    SensorProcess(const SensorProcess&) = delete;
    SensorProcess& operator=(const SensorProcess&) = delete;

    std::string path; // the terminal end the sensor printed
    pid_t pid = -1;
};

// A TCP port on loopback that nothing listens on now.
int FreeTcpPort();

// Debian's ser2net serving a terminal on loopback, as a plant's device server does: RFC 2217
// (Telnet) on one port, raw TCP on another, the terminal's line given for the raw one
// ("9600n81"); killed on destruction. Stop kills it as a power cut does; Start brings it back
// on the same ports.
class DeviceServer {
  public:
    explicit DeviceServer(std::string device, std::string rawLine = "9600n81");
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;
    void Start();
    void Stop();
    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort); }
    std::string Socket() const { return "socket://127.0.0.1:" + std::to_string(rawPort); }

    int telnetPort, rawPort;

  private:
    std::string device_, rawLine_;
    TempDir dir_;
    pid_t pid_ = -1;
};

// A link between a client and a server of the tests' own making: every piece of bytes each way
// is cut into pieces of one to three bytes, each handed on a random 0 to `jitterMs` after
// `delayMs` (in order: a piece never overtakes the one before it), the randomness drawn from
// `seed`; `cutAfter` bytes from the server end the connection both ways (0: never).
class LinkProxy {
  public:
    LinkProxy(int serverPort, int delayMs, int jitterMs, unsigned seed, std::size_t cutAfter = 0);
    ~LinkProxy();
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;
    int port;

  private:
    struct Impl;
    Impl* impl_;
};

} // namespace tarvik::testkit

namespace tarvik::testkit {
// The event loop of the suite: Qt's in the suites that show windows, a small polled one in the
// others (InstallPolledLoop puts it under the serial component).
void InstallPolledLoop();
// Runs the event loop until `done` holds or `ms` passed; gives whether it holds.
bool PumpUntil(const std::function<bool()>& done, int ms = 2000);
// Runs the event loop for `ms`, waking only for real events.
void Pump(int ms);

// Collects what reaches the application's failure route while it lives.
class CaughtFailures {
  public:
    CaughtFailures();
    ~CaughtFailures();
    static std::vector<std::string> messages;
};
} // namespace tarvik::testkit

class QWidget;
namespace tarvik::testkit {
// While it lives, answers every modal window that opens: message boxes with OK (their texts are
// kept), forms by `answer`, or OK when none is given. `whileOpen` runs inside the
// dialog's own loop before it is answered.
class ModalAnswerer {
  public:
    explicit ModalAnswerer(std::function<void()> whileOpen = {},
                           std::function<void(QWidget*)> answer = {});
    ~ModalAnswerer();
    std::vector<std::string> texts;    // UTF-8
    std::vector<std::string> captions; // of the message boxes, UTF-8
    std::vector<int> icons;            // of the message boxes, as QMessageBox::Icon
    int buttonsWithIcons = 0;          // in the message boxes
    int dialogs = 0;

  private:
    struct Impl;
    Impl* impl_;
};
} // namespace tarvik::testkit
