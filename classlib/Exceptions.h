#pragma once
// The failure family of the program, and the one route by which a failure that leaves a handler
// reaches the user: handlers are run through Guarded, which hands anything they throw to the
// handler that the application object installs (its error box).

#include <exception>
#include <string>

namespace tarvik {

// The base of every object that a handler can be told about as its Sender.
class TObject {
  public:
    virtual ~TObject() = default;
};

// A failure with a message for the user (Windows-1251 bytes).
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// A silent failure: it ends the handler and nobody is told.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

using ExceptionHandler = void (*)(std::exception_ptr);
// Installs where failures go; gives the one that was there. The default writes to stderr.
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);
void HandleException(std::exception_ptr failure) noexcept;

// Runs a handler at a boundary where the toolkit called us: nothing is thrown past it.
template <class F> void Guarded(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace tarvik
