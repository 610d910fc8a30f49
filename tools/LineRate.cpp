// The bit rate a terminal is set to, as the kernel keeps it for any rate (termios2): apart from
// SensorMain.cpp, whose <termios.h> cannot stand beside the kernel's own header.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarvik::sensor {

long LineRate(int fd) {
    termios2 t{};
    return ioctl(fd, TCGETS2, &t) == 0 ? static_cast<long>(t.c_ospeed) : 0;
}

} // namespace tarvik::sensor
