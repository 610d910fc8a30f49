#pragma once
// TComPort: the serial-port component the window talks through. It holds the line settings,
// opens and closes the port, writes commands, and announces received bytes with OnRxChar on the
// user-interface thread.

#include "ComTypes.h"
#include "Exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik {

namespace serial {
class PosixLine;
class LineWatch;
} // namespace serial

using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;

class TComPort : public TObject {
  public:
    explicit TComPort(std::string name = "ComPort");
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    void Open();
    void Close();
    bool Connected() const { return connected_; }
    void SetConnected(bool value);

    int WriteStr(std::string_view text);
    int ReadStr(std::string& text, int count);

    void BeginUpdate();
    void EndUpdate();

    void LoadSettings(TStoreType kind, const std::string& location);
    void StoreSettings(TStoreType kind, const std::string& location);
    void ShowSetupDialog();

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
    TSyncMethod SyncMethod = smThreadSync;
    bool TriggersOnRxChar = true;
    TStoredProps StoredProps{spBasic};

    TRxCharEvent OnRxChar;

  private:
    void ApplySettings();
    void LineReady();
    void ProcessBatch();
    void Raise(int code, const char* text, int err) const;

    std::unique_ptr<serial::PosixLine> line_;
    std::unique_ptr<serial::LineWatch> watch_;
    bool connected_ = false;
    int updateCount_ = 0;
};

} // namespace tarvik
