#include "ComPort.h"

#include "Line.h"
#include "PortListWatch.h"
#include "PortName.h"

#include <thread>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarvik {

namespace {
constexpr const char* kOpenFailed = "Unable to open com port";
constexpr const char* kSetupFailed = "SetupComm function failed";
constexpr const char* kStateFailed = "SetCommState function failed";
constexpr const char* kTimeoutsFailed = "SetCommTimeouts failed";
constexpr const char* kModemFailed = "GetCommModemStatus function failed";
constexpr const char* kPurgeFailed = "PurgeComm function failed";
constexpr const char* kNotOpen = "Port Not Open";
constexpr const char* kWriteFailed = "WriteFile function failed";
constexpr const char* kReadFailed = "ReadFile function failed";
constexpr const char* kClearFailed = "ClearCommError function failed";

SetupDialogFunction g_setupDialog = nullptr;

// A device server away is tried again after these, doubling: no list tells of its return.
constexpr int kRetryFirstMs = 250;
constexpr int kRetryMaxMs = 4000;
} // namespace

void SetSetupDialog(SetupDialogFunction dialog) {
    g_setupDialog = dialog;
}

TComPort::TComPort(std::string name) : TComPort(std::move(name), serial::MakeLine()) {}

TComPort::TComPort(std::string name, std::unique_ptr<serial::TLine> line)
    : Name(std::move(name)), line_(std::move(line)) {}

TComPort::~TComPort() {
    // Closes as Close does, but must release the device whatever happens: a purge that fails
    // here (a device that went away) cannot be reported from a destructor.
    returnWatch_.reset();
    returnNotice_.reset();
    watch_.reset();
    if (connected_ && !lost_) line_->Purge();
    line_->Release();
}

void TComPort::Raise(int code, const char* text, int err) const {
    throw EComPort(code, text, err, err > 0 ? line_->Cause(err) : std::string());
}

void TComPort::Open() {
    if (connected_) return;
    StartLine();
    connected_ = true;
    // A failure here leaves the port open, watched and Connected, as callers expect.
    if (int err = line_->ModemStatus()) Raise(CE_ModemStatFailed, kModemFailed, err);
}

// Opens, configures and watches the line; on a failure leaves it released.
void TComPort::StartLine() {
    if (int err = line_->Open(Port)) Raise(CE_OpenFailed, kOpenFailed, err);
    try {
        ApplySettings();
        if (!Events.Empty()) {
            if (int err = line_->StartWatch()) Raise(CE_OpenFailed, kOpenFailed, err);
            receiving_ = true;
            watch_ = MakeHandleWatch(line_->WaitHandle(), [this] { LineReady(); });
        }
    } catch (...) {
        watch_.reset();
        line_->Release();
        receiving_ = false;
        throw;
    }
}

// Lets go of the device at once, so that it comes back under its own name, and listens for it
// to return: through the event loop when there is one, else in WaitForLine.
void TComPort::Lose() {
    if (lost_) return;
    receiving_ = false;
    watch_.reset();
    line_->Release();
    lost_ = true;
    if (ComesBack())
        returnNotice_ = netport::IsNetworkPort(Port) ? NoticeRetries(kRetryFirstMs, kRetryMaxMs)
                                                     : NoticePortList(kPortListRoot, Port);
    if (returnNotice_)
        returnWatch_ = MakeHandleWatch(returnNotice_->Handle(), [this] {
            if (returnNotice_->Take()) ReopenIfBack();
        });
    if (OnLost) OnLost(this);
}

bool TComPort::ComesBack() const {
    return netport::IsNetworkPort(Port) || PortComesBack(Port);
}

int TComPort::RoundTripMs() const {
    return connected_ && !lost_ ? line_->RoundTripMs() : 0;
}

bool TComPort::MayComeBack(int error) const {
    return line_->MayComeBack(error);
}

std::string TComPort::TakeLineNote() {
    return line_->TakeNote();
}

bool TComPort::ReopenIfBack() {
    if (!lost_) return connected_;
    if (!ComesBack()) return false;
    try {
        Reopen();
    } catch (const EComPort&) {
        return false; // not back yet
    }
    return true;
}

void TComPort::Reopen() {
    StartLine();
    lost_ = false;
    // This may run inside the return watch's own call, which its owner allows.
    returnWatch_.reset();
    returnNotice_.reset();
}

// The queue sizes, the line configuration and the time limits, in this order.
void TComPort::ApplySettings() {
    if (int err = line_->SetQueues(Buffer.InputSize(), Buffer.OutputSize()))
        Raise(CE_SetupComFailed, kSetupFailed, err);
    serial::LineSettings s;
    s.baud = BaudRate == brCustom ? CustomBaudRate : BaudRateValue(BaudRate);
    s.dataBits = DataBits;
    s.stopBits = StopBits;
    s.parity = Parity;
    s.flow = FlowControl;
    s.discardNull = DiscardNull;
    s.eventChar = EventChar;
    s.inputSize = Buffer.InputSize();
    if (int err = line_->Configure(s)) Raise(CE_SetStateFailed, kStateFailed, err);
    if (int err = line_->SetTimeouts(Timeouts)) Raise(CE_TimeoutsFailed, kTimeoutsFailed, err);
}

void TComPort::Close() {
    if (!connected_) return;
    if (!lost_)
        if (int err = line_->Purge()) Raise(CE_PurgeFailed, kPurgeFailed, err);
    returnWatch_.reset();
    returnNotice_.reset();
    lost_ = false;
    watch_.reset();
    line_->Release();
    connected_ = false;
    receiving_ = false;
}

void TComPort::SetConnected(bool value) {
    if (value == connected_) return;
    if (value)
        Open();
    else
        Close();
}

int TComPort::WriteStr(std::string_view text) {
    if (text.empty()) return 0;
    if (!connected_) Raise(CE_NotOpen, kNotOpen, -1);
    const long long limit =
        static_cast<long long>(Timeouts.WriteTotalConstant) +
        static_cast<long long>(Timeouts.WriteTotalMultiplier) * static_cast<long long>(text.size());
    const int limitMs = limit <= 0 ? 0 : static_cast<int>(std::min<long long>(limit, 1 << 30));
    // A lost port is tried once: the adapter may be back without the port list having told.
    if (lost_) {
        // Under a name that another device takes next, the port is gone for good.
        if (!ComesBack()) Raise(CE_WriteFailed, kWriteFailed, EIO);
        Reopen();
    }
    if (int err = line_->Write(text, limitMs)) {
        if (line_->Gone(err)) Lose();
        Raise(CE_WriteFailed, kWriteFailed, err);
    }
    return static_cast<int>(text.size());
}

int TComPort::ReadStr(std::string& text, int count) {
    text.clear();
    if (count <= 0) return 0;
    if (!connected_) Raise(CE_NotOpen, kNotOpen, -1);
    if (lost_) return 0; // nothing is left of a device that went away
    // A terminal never holds more than this; a larger count must not cost a larger buffer.
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(count), 1 << 16));
    std::size_t got = 0;
    const int err = line_->Read(text.data(), text.size(), &got);
    text.resize(got);
    // A device that went away is let go of wherever that is noticed, not only in the wait.
    if (err) {
        if (line_->Gone(err)) Lose();
        Raise(CE_ReadFailed, kReadFailed, err);
    }
    int waiting = 0;
    if (int e = line_->Waiting(&waiting)) {
        if (line_->Gone(e)) Lose();
        Raise(CE_ClearComFailed, kClearFailed, e);
    }
    return static_cast<int>(got);
}

void TComPort::BeginUpdate() {
    ++updateCount_;
}

void TComPort::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0 && connected_) ApplySettings();
}

bool TComPort::WaitForLine(int ms) {
    if (lost_ && returnNotice_) {
        if (returnNotice_->Wait(ms) && returnNotice_->Take()) ReopenIfBack();
        return false;
    }
    if (!connected_ || !receiving_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    const int r = line_->Wait(ms);
    if (r < 0) {
        Lose();
        Raise(CE_ReadFailed, kReadFailed, -r);
    }
    if (r > 0) LineReady();
    return r > 0;
}

void TComPort::LineReady() {
    if (!connected_ || !receiving_) return;
    try {
        ProcessBatch();
    } catch (...) {
        // The failure goes to the user once, and the device is let go of at once, to be
        // opened again when it returns; nothing spins meanwhile.
        Lose();
        throw;
    }
}

void TComPort::ProcessBatch() {
    const serial::LineEvents ev = line_->TakeEvents();
    if (!ev.readable && !ev.failure) return;
    int waiting = 0;
    if (int err = line_->Waiting(&waiting)) Raise(CE_ClearComFailed, kClearFailed, err);
    if (waiting > 0 && OnRxChar) OnRxChar(this, waiting);
    // The device is gone; what it had delivered has been handed over above.
    if (ev.failure) Raise(CE_ReadFailed, kReadFailed, ev.failure);
}

// The caller cannot tell OK from Cancel, and needs not.
void TComPort::ShowSetupDialog() {
    if (g_setupDialog) g_setupDialog(*this);
}

} // namespace tarvik
