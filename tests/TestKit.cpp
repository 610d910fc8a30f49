/*
 * Launches the sensor as a child process and keeps the terminal path it prints; separately,
 * gathers the application's failures in one static list. The texts outlive the object that
 * collected them, until the next one clears the list.
 */
#include "TestKit.h"

#include "Exceptions.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>

namespace tarvik::testkit {

SensorProcess::SensorProcess(const std::vector<std::string>& args) {
    std::vector<std::string> all{TARVIK_SENSOR};
    all.insert(all.end(), args.begin(), args.end());
    path = SpawnForLine(all, &pid);
    if (path.empty()) throw std::runtime_error("tarvik-sensor printed no path");
}

SensorProcess::~SensorProcess() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

std::vector<std::string> CaughtFailures::messages;

namespace {
ExceptionHandler g_previous = nullptr;
void Record(std::exception_ptr failure) {
    try {
        // An exception_ptr is read by rethrowing it; the text is stored because the exception may
        // be gone afterwards.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        CaughtFailures::messages.push_back(e.what());
    }
}
} // namespace

CaughtFailures::CaughtFailures() {
    messages.clear();
    g_previous = SetExceptionHandler(Record);
}

CaughtFailures::~CaughtFailures() {
    SetExceptionHandler(g_previous);
}

} // namespace tarvik::testkit
