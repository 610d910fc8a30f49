#pragma once
// Test fixtures shared by the suites: pseudo-terminal pairs, the virtual sensor as a child
// process, and bounded reads so that a broken build fails instead of hanging.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvik::testkit {

// A pseudo-terminal in raw mode. `path` names the terminal end that the code under test opens;
// the test plays the far end on `master`.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void Write(const std::string& bytes) const;
    // Reads until `n` bytes came or `ms` passed; gives what came.
    std::string Read(std::size_t n, int ms = 2000) const;
    // Closes the far end: the terminal end is hung up.
    void HangUp();
    // Closes our own copy of the terminal end, so that only the code under test holds it.
    void DropSlave();

    int master = -1;
    int slave = -1;
    std::string path;
};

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

// Opens `path` raw and non-blocking, as a plain client would.
int OpenRaw(const std::string& path);
std::string ReadFor(int fd, std::size_t n, int ms = 2000);
void WriteAll(int fd, const std::string& bytes);

// Context switches of this process so far, voluntary and involuntary, all threads.
long ContextSwitches();

// A fresh folder under /tmp, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace tarvik::testkit

namespace tarvik::testkit {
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

class QDialog;
class QString;
namespace tarvik::testkit {
// While it lives, answers every modal dialog that opens: message boxes with OK (their texts are
// kept), other dialogs by `answer`, or OK when none is given. `whileOpen` runs inside the
// dialog's own loop before it is answered.
class ModalAnswerer {
  public:
    explicit ModalAnswerer(std::function<void()> whileOpen = {},
                           std::function<void(QDialog*)> answer = {});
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

namespace tarvik::testkit {
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
// Runs a program to its end in `cwd` (empty: here), with its output captured.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = {});
} // namespace tarvik::testkit
