#pragma once
// What tarvik-cli needs of the platform besides the serial component: standard streams that a
// script can trust, and the system's own words for an error number.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::cli {

// The platform's words in the usage text: the default port, and the stop bits it runs.
extern const char* const kDefaultPortWords;
extern const char* const kStopBitsWords;
// Whether the platform's users ask for help so too ("/?" and "-?" on Windows).
bool IsHelpWord(const std::string& argument);

// The program's arguments as UTF-8 (on Windows read as UTF-16 from the system, whatever its
// code page; elsewhere as given).
std::vector<std::string> CommandLine(int argc, char** argv);

// Sets the standard streams up before anything else is opened or printed. Where the console
// is changed for the program (Windows: UTF-8 output), it is put back at every end.
void PrepareStandardStreams();
// For a program that prints while it runs unattended: a click in the console must not hold its
// output (Windows' QuickEdit is turned off until the program ends).
void StopConsoleSelection();
// The system's text for its error number (UTF-8).
std::string SystemText(int error);
// The same for a failure of the serial port `port`, with the cause and the cure where the
// system lets us see them: the group it belongs to, the process that holds it.
std::string SystemReason(int error, const std::string& port = {});
// Who holds the port open, where the system lets us see (ModemManager or brltty named with the
// way to stop them claiming it); empty when no one does, or no one we may see.
std::string PortHolders(const std::string& port);
// Why this user cannot open the port now (no permission, held by another program), in words;
// empty when nothing is known against it.
std::string PortTrouble(const std::string& port);
// When ModemManager holds the port open now (it writes AT commands into the line): that, and
// how to make it leave the adapter alone; else empty.
std::string ModemManagerProbing(const std::string& port);
// The same for a file the program writes, with a hint where one helps.
std::string FileReason(int error);

// A file made anew (emptied when it is there) for writing, by its UTF-8 name, into `out`; gives
// 0 or the system's error number (as FileReason takes it). Others may read it meanwhile.
int OpenToWrite(const std::string& path, std::FILE*& out);

// What a path names, as the system tells it without opening a device (which could move a
// serial line's control lines): nothing, a regular file, a folder, or something else (a device,
// a pipe, a socket). `id` is the same for every name of one file (another path to it, a link),
// empty where the system gives none.
struct PathKind {
    enum What { kNothing, kFile, kFolder, kOther } what = kNothing;
    std::string id;
};
PathKind KindOfPath(const std::string& path);
// The same for what a standard stream is connected to.
PathKind KindOfStream(std::FILE* stream);
// Removes a file by its UTF-8 name; false when it could not.
bool RemoveFile(const std::string& path);

// Ctrl+C (and, on POSIX, SIGTERM) from now on only sets a flag that Interrupted gives, and ends
// a wait on the line early; a second one ends the program as usual.
void CatchInterrupt();
bool Interrupted();

bool IsTerminal(std::FILE* stream);

// A line from standard input (typed, or a keyboard-wedge scanner's), its end taken off, as
// UTF-8: on Windows a console's characters, whatever its code page; bytes from a pipe or a file
// as they are. A line ends at LF, CR LF, CR alone or Tab, whichever suffix a scanner is set to
// send (Tab and CR are common factory settings); an LF right after a CR ends nothing more. A
// line longer than `max` bytes is cut there, the rest read and dropped.
enum class Input { kLine, kEnd, kInterrupted, kFailed };
Input ReadInputLine(std::string& line, std::size_t max);

// Whether standard input has a line (or the start of one) waiting to be read, without waiting:
// a console's Enter, Tab or characters; a pipe's bytes. False where it cannot be told.
bool InputWaiting();

// What one read of a byte came to, for LineOfBytes.
enum class Got { kByte, kEnd, kFailed, kAgain };
// Whether a character ends a line, as ReadInputLine takes them: `afterCr` says whether the one
// before was a CR (an LF after it is skipped) and is kept for the next.
enum class LineEnd { kNo, kYes, kSkip };
inline LineEnd EndsLine(wchar_t c, bool& afterCr) {
    const bool wasCr = afterCr;
    afterCr = c == L'\r';
    if (c == L'\n' && wasCr) return LineEnd::kSkip;
    return c == L'\n' || c == L'\r' || c == L'\t' ? LineEnd::kYes : LineEnd::kNo;
}

// A line of bytes, each read by `next(char&)`, as ReadInputLine gives it (Ctrl+C looked at
// before each read, and after one that a signal cut short); `afterCr` kept from line to line.
template <class Next>
Input LineOfBytes(std::string& line, std::size_t max, bool& afterCr, const Next& next) {
    line.clear();
    for (;;) {
        if (Interrupted()) return Input::kInterrupted;
        char c = 0;
        const Got got = next(c);
        if (got == Got::kAgain) continue;
        if (got == Got::kFailed) return Input::kFailed;
        if (got == Got::kEnd) return line.empty() ? Input::kEnd : Input::kLine;
        const LineEnd end = EndsLine(static_cast<unsigned char>(c), afterCr);
        if (end == LineEnd::kYes) return Input::kLine;
        if (end == LineEnd::kSkip) continue;
        if (line.size() < max) line += c;
    }
}

// This PC's name on the network, as UTF-8; empty when the system gives none.
std::string HostName();

// What became of a program run (RunProgram).
struct ProgramEnd {
    int error = 0; // the system's number when it could not be started
    bool timedOut = false;
    int exitCode = 0; // its exit code, when it ended by itself
    int signal = 0;   // POSIX: the signal that ended it
    bool Succeeded() const { return !error && !timedOut && !signal && exitCode == 0; }
};
// Runs `argv` (UTF-8; the program looked for on PATH, no shell between), with `input` on its
// standard input and its standard output and error on this program's standard error; waits
// up to `limitMs` for it to end, then ends it and everything it started.
ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& input, int limitMs);
// Whether RunProgram could start `program` (a path, or a name looked for on PATH as RunProgram
// looks): 0, or the system's error number (no such program, or not one that may be run).
int FindProgram(const std::string& program);
// The system's words for that number, with the cure where one is known.
std::string ProgramReason(int error);

// Writes UTF-8 text to `stream` when it is a console that takes characters rather than bytes
// (Windows: WriteConsoleW, which shows every character whatever the console's code page, where
// the C runtime hands the bytes over one by one); false when it is none, for the caller to
// write the bytes.
bool WriteToConsole(std::FILE* stream, std::string_view utf8);

} // namespace tarvik::cli
