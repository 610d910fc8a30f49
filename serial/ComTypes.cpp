/*
 * Translates flow-control fields to a preset and back, and baud-rate members to numbers.
 */
#include "ComTypes.h"

namespace tarvik {

TFlowControl TComFlowControl::FlowControl() const {
    if (ControlRTS == rtsHandshake && OutCTSFlow && !XonXoffIn && !XonXoffOut) return fcHardware;
    if (ControlRTS == rtsDisable && !OutCTSFlow && XonXoffIn && XonXoffOut) return fcSoftware;
    if (ControlRTS == rtsDisable && !OutCTSFlow && !XonXoffIn && !XonXoffOut) return fcNone;
    // Any mixed state lands here, such as XonXoffIn set without XonXoffOut.
    return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl value) {
    // Custom names no particular field values, so the present ones are kept.
    if (value == fcCustom) return;
    ControlRTS = rtsDisable;
    OutCTSFlow = false;
    XonXoffIn = false;
    XonXoffOut = false;
    if (value == fcHardware) {
        ControlRTS = rtsHandshake;
        OutCTSFlow = true;
    } else if (value == fcSoftware) {
        XonXoffIn = true;
        XonXoffOut = true;
    }
}

// Indexed by the member's value; brCustom gives no usable rate, so ApplySettings takes
// CustomBaudRate instead.
int BaudRateValue(TBaudRate rate) {
    static constexpr int kRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                     14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return kRates[rate];
}

} // namespace tarvik
