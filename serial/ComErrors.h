#pragma once
// The serial-port component's failures: its error numbers, and the exception that carries one
// with the system's error number shown after the text.

#include "Exceptions.h"

#include <string>

namespace tarvik {

enum TComErrorCode {
    CE_OpenFailed = 1,
    CE_SetupComFailed = 2,
    CE_SetStateFailed = 3,
    CE_TimeoutsFailed = 4,
    CE_ModemStatFailed = 5,
    CE_PurgeFailed = 6,
    CE_NotOpen = 7,
    CE_WriteFailed = 8,
    CE_ReadFailed = 9,
    CE_ClearComFailed = 10,
    CE_StoreFailed = 16,
    CE_LoadFailed = 17,
};

class EComPort : public Exception {
  public:
    // systemError -1: the failure has no system error; otherwise it is shown after the text.
    // `cause`: the line's own words for it, where the number alone does not tell (a device
    // server of the wrong kind); not part of the message, which keeps the system's form.
    EComPort(int code, const std::string& text, int systemError = -1, std::string cause = {});
    int Code() const { return code_; }
    int SystemError() const { return systemError_; }
    const std::string& Cause() const { return cause_; }

  private:
    int code_;
    int systemError_;
    std::string cause_;
};

} // namespace tarvik
