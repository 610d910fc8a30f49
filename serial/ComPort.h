#pragma once
// TComPort: the serial-port component the window talks through. It holds the line settings,
// opens and closes the port, writes commands, and announces received bytes with OnRxChar on the
// user-interface thread.

#include "ComErrors.h"
#include "ComTypes.h"
#include "HandleWatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik {

namespace serial {
class TLine;
} // namespace serial

class TComPort;
class TPortListNotice;
using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;
using TComNotifyEvent = std::function<void(TObject* Sender)>;

// The component owns no event loop: its line is watched through the class library's
// MakeHandleWatch. Without a factory installed, the caller waits on WaitHandle() itself and calls
// LineReady().

// The setup dialog is the user interface's: it installs the function that shows it.
using SetupDialogFunction = void (*)(TComPort& port);
void SetSetupDialog(SetupDialogFunction dialog);

class TComPort : public TObject {
  public:
    explicit TComPort(std::string name = "ComPort");
    // On a given line instead of the system's (a fake of the system's calls, in tests).
    TComPort(std::string name, std::unique_ptr<serial::TLine> line);
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    void Open();
    void Close();
    // Open, as the user asked, also while the device is lost.
    bool Connected() const { return connected_; }
    // The device went away while open: the component has let go of it (so that it comes back
    // under its old name) and opens it again with the same settings when it returns, as the
    // port list tells, or at the next WriteStr.
    bool Lost() const { return lost_; }
    // How long a frame and its answer spend besides the line's time (a device server's network),
    // for the waits of a conversation; 0 for a port of this PC.
    int RoundTripMs() const;
    // Whether a port let go of after this failure may be opened again and go on (an adapter
    // plugged back, a server restarted), rather than fail the same way for good.
    bool MayComeBack(int error) const;
    // What the line found worth telling once that is no failure (a device server keeping the
    // line's settings to itself); empty when nothing is new.
    std::string TakeLineNote();
    // Tries once to open a lost port again, if its device is back; gives whether it is open.
    bool ReopenIfBack();
    // The design's Connected property written: Open or Close. Kept for the design's callers;
    // the programs here call Open and Close.
    void SetConnected(bool value);

    int WriteStr(std::string_view text);
    int ReadStr(std::string& text, int count);

    void BeginUpdate();
    void EndUpdate();

    void LoadSettings(TStoreType kind, const std::string& location);
    void StoreSettings(TStoreType kind, const std::string& location);
    // The system's error number behind the last StoreSettings that failed (0: none given), for
    // a caller that tells the cause; the failure itself says only that the store failed.
    int StoreFailure() const { return storeFailure_; }
    void ShowSetupDialog();

    // For a caller without an event loop: waits up to `ms` for line events and handles them,
    // raising what their batch raised; gives whether there were any. While the port is lost it
    // waits for the port list to change instead, and tries the port then.
    bool WaitForLine(int ms);
    // The step an event loop runs when the line's wait handle signals.
    void LineReady();

    // The settings. They are plain values: a change takes effect at the next Open, or at the
    // EndUpdate that closes a group of changes while the port is open.
    std::string Name;
    std::string Port = "COM1";
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TComParity Parity;
    TComFlowControl FlowControl;
    TComTimeouts Timeouts;
    TComBuffer Buffer;
    TComEvents Events = kAllComEvents;
    unsigned char EventChar = 0;
    bool DiscardNull = false;
    // How the design's component handed events to the window's thread. Kept, read by nothing:
    // every event here comes on the thread of the loop that waits for the line.
    TSyncMethod SyncMethod = smThreadSync;
    // Whether OnRxChar is raised per batch received. Kept, read by nothing: it always is.
    bool TriggersOnRxChar = true;
    // What LoadSettings and StoreSettings cover. Only spBasic (port and line settings) does
    // anything: the settings file holds no other group.
    TStoredProps StoredProps{spBasic};

    TRxCharEvent OnRxChar;
    // The device went away: told once, before the failure is raised.
    TComNotifyEvent OnLost;

  private:
    int storeFailure_ = 0;
    bool ComesBack() const;
    void ApplySettings();
    void ProcessBatch();
    void Raise(int code, const char* text, int err) const;
    void StartLine();
    void Lose();
    void Reopen();

    std::unique_ptr<serial::TLine> line_;
    std::unique_ptr<THandleWatch> watch_;
    bool connected_ = false;
    bool receiving_ = false;
    bool lost_ = false;
    std::unique_ptr<TPortListNotice> returnNotice_;
    std::unique_ptr<THandleWatch> returnWatch_;
    int updateCount_ = 0;
};

} // namespace tarvik
