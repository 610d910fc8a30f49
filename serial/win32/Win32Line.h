#pragma once
// The Windows engine under the serial-port component: the serial communications functions on an
// overlapped handle. The serial communications calls go through a table (Win32Api), so that the
// paths that Wine cannot show (a port held by another program, a refused configuration, a pulled
// adapter) are tested against a fake; the event and wait calls around them do not.
//
// The wait for received bytes is a pending one-byte overlapped read, not WaitCommEvent: under
// Wine WaitCommEvent on a pseudo-terminal ends every few milliseconds with nothing (a spin),
// while the read is quiet and exact on both. Bytes it and the drain after it take are kept in
// the engine's own queue, from which Read answers at once without another ReadFile.

#include "Line.h"

#include <deque>
#include <windows.h>

namespace tarvik::serial {

struct Win32Api {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::SetupComm) SetupComm;
    decltype(&::GetCommState) GetCommState;
    decltype(&::SetCommState) SetCommState;
    decltype(&::SetCommTimeouts) SetCommTimeouts;
    decltype(&::GetCommModemStatus) GetCommModemStatus;
    decltype(&::PurgeComm) PurgeComm;
    decltype(&::ClearCommError) ClearCommError;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::CancelIoEx) CancelIoEx;
};
const Win32Api& SystemApi();

// The DCB the line configuration stands for, every field set explicitly over `base` (what the
// driver reported, so that fields unknown here keep its values).
DCB DcbFor(const LineSettings& settings, DCB base);

class Win32Line : public TLine {
  public:
    explicit Win32Line(const Win32Api& api = SystemApi()) : api_(api) {}
    ~Win32Line() override;
    Win32Line(const Win32Line&) = delete;
    Win32Line& operator=(const Win32Line&) = delete;

    int Open(std::string_view port) override;
    int SetQueues(int inputSize, int outputSize) override;
    int Configure(const LineSettings& settings) override;
    int SetTimeouts(const TComTimeouts& timeouts) override;
    int ModemStatus() override;
    int Purge() override;
    void Release() override;
    int Read(char* buffer, std::size_t max, std::size_t* got) override;
    int Write(std::string_view bytes, int limitMs) override;
    int Waiting(int* count) override;
    int StartWatch() override;
    void StopWatch() override;
    std::intptr_t WaitHandle() const override;
    LineEvents TakeEvents() override;
    int Wait(int ms) override;

  private:
    // Issues the one-byte read that waits for the next byte; a failure is kept for TakeEvents.
    void Arm();
    // Takes what the driver holds besides into the queue.
    DWORD Drain();

    const Win32Api& api_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr; // signals the completion of the waiting read
    OVERLAPPED overlapped_{};
    char byte_ = 0;
    bool pending_ = false;
    DWORD failure_ = 0;
    std::deque<char> queue_;
};

} // namespace tarvik::serial
