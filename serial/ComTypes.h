#pragma once
// The line-settings record of the serial-port component, with the values of the design.

#include <cstdint>
#include <initializer_list>

namespace tarvik {

enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum TComEvent {
    evRxChar,
    evTxEmpty,
    evRxFlag,
    evRing,
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRLSD,
    evRx80Full
};
enum TSyncMethod { smThreadSync, smWindowSync, smNone };
enum TStoredProp { spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers };
enum TStoreType { stRegistry, stIniFile };
// The settings file the window and tarvik-cli read, in the folder they are started from.
inline constexpr const char* kSettingsFile = "./tarvik.ini";

// A small set over an enumeration, as the settings record needs it.
template <class E> class TSet {
  public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E m : members)
            Include(m);
    }
    constexpr void Include(E m) { bits_ |= Bit(m); }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TSet&) const = default;

  private:
    static constexpr std::uint32_t Bit(E m) { return std::uint32_t{1} << static_cast<int>(m); }
    std::uint32_t bits_ = 0;
};

using TComEvents = TSet<TComEvent>;
using TStoredProps = TSet<TStoredProp>;

inline constexpr TComEvents kAllComEvents{evRxChar, evTxEmpty, evRxFlag, evRing, evBreak,
                                          evCTS,    evDSR,     evError,  evRLSD, evRx80Full};

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
    unsigned char ReplaceChar = 0;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    unsigned char XonChar = 17;
    unsigned char XoffChar = 19;

    // The composite setting: derived from RTS handshake, CTS flow and the two XON/XOFF fields;
    // setting it rewrites those four and nothing else.
    TFlowControl FlowControl() const;
    void SetFlowControl(TFlowControl value);
};

struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

class TComBuffer {
  public:
    int InputSize() const { return input_; }
    int OutputSize() const { return output_; }
    // A positive odd size is kept as the even number below it.
    void SetInputSize(int size) { input_ = Even(size); }
    void SetOutputSize(int size) { output_ = Even(size); }

  private:
    static int Even(int size) { return size > 0 && size % 2 != 0 ? size - 1 : size; }
    int input_ = 1024;
    int output_ = 1024;
};

// The bit rate a member stands for; 0 for brCustom.
int BaudRateValue(TBaudRate rate);

} // namespace tarvik
