#include "Win32Line.h"

#include "Cp1251.h"

#include <algorithm>
#include <string>

namespace tarvik::serial {

const Win32Api& SystemApi() {
    static const Win32Api api{
        ::CreateFileW,     ::CloseHandle,         ::SetupComm,  ::GetCommState,   ::SetCommState,
        ::SetCommTimeouts, ::GetCommModemStatus,  ::PurgeComm,  ::ClearCommError, ::ReadFile,
        ::WriteFile,       ::GetOverlappedResult, ::CancelIoEx,
    };
    return api;
}

std::unique_ptr<TLine> MakeDeviceLine() {
    return std::make_unique<Win32Line>();
}

bool DeviceGone(int error) {
    switch (static_cast<DWORD>(error)) {
    case ERROR_ACCESS_DENIED:        // 5: the device object is gone under an open handle
    case ERROR_NOT_READY:            // 21
    case ERROR_BAD_COMMAND:          // 22: a USB serial driver whose device was pulled
    case ERROR_BROKEN_PIPE:          // 109: the far end closed (Wine's pseudo-terminals)
    case ERROR_OPERATION_ABORTED:    // 995: the driver cancelled what was pending
    case ERROR_DEVICE_NOT_CONNECTED: // 1167
    case ERROR_GEN_FAILURE:          // 31
    // the network's: a device server restarted, a cable or a route gone
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

DCB DcbFor(const LineSettings& s, DCB dcb) {
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    // Binary mode always: no byte ends the data, nothing is translated.
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity.Check;
    dcb.fOutxCtsFlow = s.flow.OutCTSFlow;
    dcb.fOutxDsrFlow = s.flow.OutDSRFlow;
    switch (s.flow.ControlDTR) {
    case dtrDisable:
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        break;
    case dtrEnable:
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        break;
    case dtrHandshake:
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        break;
    }
    dcb.fDsrSensitivity = s.flow.DSRSensitivity;
    dcb.fTXContinueOnXoff = s.flow.TxContinueOnXoff;
    dcb.fOutX = s.flow.XonXoffOut;
    dcb.fInX = s.flow.XonXoffIn;
    // A byte with a parity error is replaced only when it is both checked and to be replaced.
    dcb.fErrorChar = s.parity.Check && s.parity.Replace;
    dcb.fNull = s.discardNull;
    switch (s.flow.ControlRTS) {
    case rtsDisable:
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    case rtsEnable:
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        break;
    case rtsHandshake:
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case rtsToggle:
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
        break;
    }
    // A line error stops nothing: later reads and writes go on.
    dcb.fAbortOnError = FALSE;
    // The far end is stopped when three quarters of the input queue are in use and released when
    // a quarter is: both limits are a quarter of the queue.
    dcb.XonLim = static_cast<WORD>(std::clamp(s.inputSize / 4, 0, 0xFFFF));
    dcb.XoffLim = static_cast<WORD>(std::clamp(s.inputSize / 4, 0, 0xFFFF));
    dcb.ByteSize = static_cast<BYTE>(5 + static_cast<int>(s.dataBits));
    static constexpr BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    dcb.Parity = kParity[s.parity.Bits];
    static constexpr BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    dcb.StopBits = kStop[s.stopBits];
    dcb.XonChar = static_cast<char>(s.flow.XonChar);
    dcb.XoffChar = static_cast<char>(s.flow.XoffChar);
    dcb.ErrorChar = static_cast<char>(s.parity.ReplaceChar);
    dcb.EofChar = 0;
    dcb.EvtChar = static_cast<char>(s.eventChar);
    return dcb;
}

Win32Line::~Win32Line() {
    Release();
}

int Win32Line::Open(std::string_view port) {
    if (port.empty() || port.find('\0') != std::string_view::npos) return ERROR_FILE_NOT_FOUND;
    // "\\.\" before the name opens COM10 and above too, and any device the name stands for. The
    // name is Windows-1251 like every text here, so it is widened by the program's own table.
    const std::wstring name = L"\\\\.\\" + text::Cp1251ToWide(port);
    // No sharing: a port that another program holds is refused.
    handle_ = api_.CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    return 0;
}

int Win32Line::SetQueues(int inputSize, int outputSize) {
    if (api_.SetupComm(handle_, static_cast<DWORD>(inputSize), static_cast<DWORD>(outputSize)))
        return 0;
    return static_cast<int>(GetLastError());
}

int Win32Line::Configure(const LineSettings& settings) {
    if (settings.baud <= 0) return ERROR_INVALID_PARAMETER;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api_.GetCommState(handle_, &dcb)) return static_cast<int>(GetLastError());
    dcb = DcbFor(settings, dcb);
    return api_.SetCommState(handle_, &dcb) ? 0 : static_cast<int>(GetLastError());
}

int Win32Line::SetTimeouts(const TComTimeouts& t) {
    // The record's read limits (return at once with what is there) are kept by the engine's own
    // queue, which Read answers from. The device itself is only ever read by the wait for the
    // next byte and by the drain of what is known to be there: such a read returns as soon as a
    // byte is there, and waits until one comes.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(t.WriteTotalMultiplier);
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(t.WriteTotalConstant);
    return api_.SetCommTimeouts(handle_, &timeouts) ? 0 : static_cast<int>(GetLastError());
}

int Win32Line::ModemStatus() {
    DWORD status = 0;
    if (api_.GetCommModemStatus(handle_, &status)) return 0;
    // A device without modem lines (Wine's pseudo-terminals) is not a failure of the port.
    const DWORD err = GetLastError();
    return err == ERROR_NOT_SUPPORTED ? 0 : static_cast<int>(err);
}

int Win32Line::Purge() {
    queue_.clear();
    if (api_.PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return 0;
    const DWORD err = GetLastError();
    return DeviceGone(static_cast<int>(err))
               ? 0
               : static_cast<int>(err); // gone: nothing is left to discard
}

void Win32Line::Release() {
    StopWatch();
    if (handle_ != INVALID_HANDLE_VALUE) api_.CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    queue_.clear();
}

int Win32Line::Read(char* buffer, std::size_t max, std::size_t* got) {
    const std::size_t n = std::min(max, queue_.size());
    std::copy_n(queue_.begin(), n, buffer);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    *got = n;
    return 0;
}

int Win32Line::Write(std::string_view bytes, int limitMs) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) return static_cast<int>(GetLastError());
    DWORD err = 0;
    if (!api_.WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov))
        err = GetLastError();
    DWORD written = 0;
    if (err == ERROR_IO_PENDING) {
        err = 0;
        // The driver's write limit ends the write; ours only guards against a driver that
        // ignores it.
        const DWORD guard = limitMs > 0 ? static_cast<DWORD>(limitMs) + 1000 : INFINITE;
        if (WaitForSingleObject(ov.hEvent, guard) == WAIT_TIMEOUT) {
            api_.CancelIoEx(handle_, &ov);
            err = ERROR_TIMEOUT;
        }
    }
    if (err == 0 || err == ERROR_TIMEOUT) {
        if (!api_.GetOverlappedResult(handle_, &ov, &written, TRUE) && err == 0)
            err = GetLastError();
    }
    CloseHandle(ov.hEvent);
    if (err == 0 && written < bytes.size()) err = ERROR_TIMEOUT; // the write limit ran out
    return static_cast<int>(err);
}

int Win32Line::Waiting(int* count) {
    *count = 0;
    DWORD errors = 0;
    COMSTAT stat{};
    // Reads and clears the line's error conditions too.
    if (!api_.ClearCommError(handle_, &errors, &stat)) return static_cast<int>(GetLastError());
    *count = static_cast<int>(queue_.size());
    return 0;
}

int Win32Line::StartWatch() {
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_) return static_cast<int>(GetLastError());
    failure_ = 0;
    Arm();
    return 0;
}

void Win32Line::Arm() {
    overlapped_ = {};
    overlapped_.hEvent = event_;
    if (api_.ReadFile(handle_, &byte_, 1, nullptr, &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
        // Done at once or later: either way the event tells, and TakeEvents takes the byte.
        pending_ = true;
        return;
    }
    failure_ = GetLastError();
    pending_ = false;
    SetEvent(event_); // told once, by the next TakeEvents
}

DWORD Win32Line::Drain() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!api_.ClearCommError(handle_, &errors, &stat)) return GetLastError();
    if (stat.cbInQue == 0) return 0;
    std::string bytes(stat.cbInQue, '\0');
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0, err = 0;
    if (!api_.ReadFile(handle_, bytes.data(), stat.cbInQue, nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        err = GetLastError();
    else if (!api_.GetOverlappedResult(handle_, &ov, &got, TRUE))
        err = GetLastError();
    CloseHandle(ov.hEvent);
    queue_.insert(queue_.end(), bytes.begin(), bytes.begin() + got);
    return err;
}

LineEvents Win32Line::TakeEvents() {
    LineEvents out;
    if (!event_) return out;
    if (failure_) {
        out.failure = static_cast<int>(failure_);
        ResetEvent(event_); // told once; the watch is not armed again
        return out;
    }
    if (!pending_) return out;
    DWORD got = 0;
    if (!api_.GetOverlappedResult(handle_, &overlapped_, &got, FALSE)) {
        const DWORD err = GetLastError();
        if (err == ERROR_IO_INCOMPLETE) return out; // still waiting
        pending_ = false;
        ResetEvent(event_);
        out.failure = static_cast<int>(err);
        return out;
    }
    pending_ = false;
    if (got == 0) {
        // The wait for a byte ends without one only when the far end is gone (Wine reports a
        // closed pseudo-terminal so): told once, and never armed again, which would spin.
        ResetEvent(event_);
        out.failure = ERROR_BROKEN_PIPE;
        return out;
    }
    queue_.push_back(byte_);
    if (DWORD err = Drain()) {
        ResetEvent(event_);
        out.failure = static_cast<int>(err);
        out.readable = !queue_.empty();
        return out;
    }
    out.readable = true;
    Arm();
    return out;
}

std::intptr_t Win32Line::WaitHandle() const {
    return event_ ? reinterpret_cast<std::intptr_t>(event_) : -1;
}

int Win32Line::Wait(int ms) {
    if (!event_) return -ERROR_INVALID_HANDLE;
    const DWORD r = WaitForSingleObject(event_, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0) return 1;
    if (r == WAIT_TIMEOUT) return 0;
    return -static_cast<int>(GetLastError());
}

void Win32Line::StopWatch() {
    if (pending_) {
        api_.CancelIoEx(handle_, &overlapped_);
        DWORD got = 0;
        api_.GetOverlappedResult(handle_, &overlapped_, &got, TRUE);
        pending_ = false;
    }
    if (event_) CloseHandle(event_);
    event_ = nullptr;
}

} // namespace tarvik::serial
