/*
 * Builds the exception's text, appending any system error number except -1, even 0.
 */
#include "ComErrors.h"

namespace tarvik {

EComPort::EComPort(int code, const std::string& text, int systemError)
    : Exception(systemError == -1 ? text : text + " (Error: " + std::to_string(systemError) + ")"),
      code_(code), systemError_(systemError) {}

} // namespace tarvik
