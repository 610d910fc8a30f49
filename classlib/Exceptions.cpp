#include "Exceptions.h"

#include <cstdio>

namespace tarvik {

namespace {
void ToStderr(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tarvik: unknown failure\n");
    }
}

ExceptionHandler g_handler = ToStderr;
} // namespace

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
    ExceptionHandler old = g_handler;
    g_handler = handler ? handler : ToStderr;
    return old;
}

void HandleException(std::exception_ptr failure) noexcept {
    try {
        g_handler(failure);
    } catch (...) {
        // The handler itself failed (out of memory showing a box, say): nothing more to do.
    }
}

} // namespace tarvik
