/*
 * Composes a port failure's whole message while the exception is being constructed.
 */
#include "ComErrors.h"

#include <utility>

namespace tarvik {

// Only -1 omits the suffix; 0 still appends " (Error: 0)".
EComPort::EComPort(int code, const std::string& text, int systemError, std::string cause)
    : Exception(systemError == -1 ? text : text + " (Error: " + std::to_string(systemError) + ")"),
      code_(code), systemError_(systemError), cause_(std::move(cause)) {}

} // namespace tarvik
