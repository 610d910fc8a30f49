#include "Line.h"
#include "NetLine.h"

namespace tarvik::serial {

namespace {

// Which line a port is on is told by its name alone, at each Open: a settings file edited from
// a COM port to a device server's, or back, needs no new component.
class AnyLine : public TLine {
  public:
    int Open(std::string_view port) override {
        const bool network = netport::IsNetworkPort(port);
        if (!line_ || network != network_) {
            if (line_) line_->Release();
            line_ = network ? std::unique_ptr<TLine>(std::make_unique<NetLine>(MakeSocket()))
                            : MakeDeviceLine();
            network_ = network;
        }
        return line_->Open(port);
    }
    int SetQueues(int in, int out) override { return line_->SetQueues(in, out); }
    int Configure(const LineSettings& s) override { return line_->Configure(s); }
    int SetTimeouts(const TComTimeouts& t) override { return line_->SetTimeouts(t); }
    int ModemStatus() override { return line_->ModemStatus(); }
    int Purge() override { return line_->Purge(); }
    void Release() override {
        if (line_) line_->Release();
    }
    int Read(char* buffer, std::size_t max, std::size_t* got) override {
        return line_->Read(buffer, max, got);
    }
    int Write(std::string_view bytes, int limitMs) override { return line_->Write(bytes, limitMs); }
    int Waiting(int* count) override { return line_->Waiting(count); }
    int StartWatch() override { return line_->StartWatch(); }
    void StopWatch() override {
        if (line_) line_->StopWatch();
    }
    std::intptr_t WaitHandle() const override { return line_ ? line_->WaitHandle() : -1; }
    LineEvents TakeEvents() override { return line_->TakeEvents(); }
    int Wait(int ms) override { return line_->Wait(ms); }
    int RoundTripMs() const override { return line_ ? line_->RoundTripMs() : 0; }
    bool MayComeBack(int error) const override { return !line_ || line_->MayComeBack(error); }
    bool Gone(int error) const override { return line_ ? line_->Gone(error) : DeviceGone(error); }
    std::string Cause(int error) const override { return line_ ? line_->Cause(error) : ""; }
    std::string TakeNote() override { return line_ ? line_->TakeNote() : ""; }

  private:
    std::unique_ptr<TLine> line_;
    bool network_ = false;
};

} // namespace

bool RateTaken(int asked, std::uint32_t running) {
    // Within 2 %: what a UART's divisor gives and the far end still reads without errors.
    const auto a = static_cast<std::int64_t>(asked);
    const auto r = static_cast<std::int64_t>(running);
    return asked > 0 && (r > a ? r - a : a - r) * 50 <= a;
}

std::unique_ptr<TLine> MakeLine() {
    return std::make_unique<AnyLine>();
}

} // namespace tarvik::serial
