#pragma once
// A pseudo-terminal pair in raw mode: the virtual sensor's line, and the far end a test plays.
// Reads are bounded, so that a broken build fails instead of hanging. POSIX only.

#include <string>

namespace tarvik::pty {

// A pseudo-terminal in raw mode. `path` names the terminal end that the code under test opens;
// the test plays the far end on `master`.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void Write(const std::string& bytes) const;
    // Reads until `n` bytes came or `ms` passed; gives what came.
    std::string Read(std::size_t n, int ms = 2000) const;
    // The far end is non-blocking; this makes its reads and writes wait as a device's would.
    void BlockingFarEnd() const;
    // Closes the far end: the terminal end is hung up.
    void HangUp();
    // Closes our own copy of the terminal end, so that only the code under test holds it.
    void DropSlave();

    int master = -1;
    int slave = -1;
    std::string path;
};

// Opens `path` raw and non-blocking, as a plain client would.
int OpenRaw(const std::string& path);
std::string ReadFor(int fd, std::size_t n, int ms = 2000);
void WriteAll(int fd, const std::string& bytes);

} // namespace tarvik::pty
