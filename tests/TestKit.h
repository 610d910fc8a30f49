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
