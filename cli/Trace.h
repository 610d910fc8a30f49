#pragma once
// --trace: every byte the line carried, for a technician to send when a sensor is judged
// strangely. Its first line says when the run began, as a UTC date and time (a long station's
// trace is laid beside its log's times); then each burst on one line: the milliseconds since
// the run began (--trace-time: the UTC time of day, to the microsecond), the direction (">" sent
// to the sensor, "<" heard from it), the bytes in hex and as printable text; the port and its
// settings at each open. Written line by line as it goes, so that a killed run leaves its trace.

#include "ComPort.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::cli {

class LineTrace {
  public:
    // `out`: where the lines go; closed at the end when `owned` (a file), else left open
    // (standard error). `name`: how a failure to write names it.
    LineTrace(std::FILE* out, bool owned, std::string name);
    // Each line's time as the UTC time of day rather than the time since the start.
    void WallClock() { wallClock_ = true; }
    // The first line: when the run began.
    void Started();
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    // Several ports traced at once (find): each burst names its port. Lines come whole from
    // any thread.
    void NamePorts() { namePorts_ = true; }

    void Opening(const TComPort& port);
    void Sent(const std::string& port, std::string_view bytes);
    void Heard(const std::string& port, std::string_view bytes);

  private:
    void Burst(const std::string& port, char direction, std::string_view bytes);
    void Line(const std::string& text);

    std::FILE* out_;
    bool owned_;
    std::string name_;
    bool failed_ = false;
    bool namePorts_ = false;
    bool wallClock_ = false;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point startedAt_ = std::chrono::system_clock::now();
};

// A file a trace must never be written into (the record, the settings), and the words that
// name it.
struct KeptFile {
    std::string path, what;
};

// The trace `path` names ("-": standard error), made anew; nullptr with `problem` and `code`
// set when it cannot be made (74), or when it is a file of `keepOff` by any of its names, a
// folder, or a device or pipe other than standard output or error (64, nothing written).
std::unique_ptr<LineTrace> OpenTrace(const std::string& path, const std::vector<KeptFile>& keepOff,
                                     std::string& problem, int& code);

} // namespace tarvik::cli
