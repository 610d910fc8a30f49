#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void PrepareStandardStreams() {
    // A closed pipe on standard output is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream that was closed for us is held by /dev/null opened for reading: else the
    // port would be opened as that number and the result written to the sensor, and writing the
    // result still fails, as it should.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) close(held);
        }
}

std::string SystemReason(int err) {
    std::string reason = std::strerror(err);
    if (err == EACCES || err == EPERM)
        reason += "; permission denied: add the user to the dialout group";
    else if (err == EWOULDBLOCK || err == EBUSY)
        reason += "; another program holds the port";
    else if (err == EIO)
        reason += "; the device went away or hung up";
    return reason;
}
