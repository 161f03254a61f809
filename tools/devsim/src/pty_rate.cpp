// The bit rate of a pseudo-terminal's line, through the kernel's termios2
// interface (kept apart: its header clashes with <termios.h>).
#include <asm/termbits.h>
#include <cstdint>
#include <sys/ioctl.h>

namespace devsim {

// On the master the settings are the slave's: the rate the driver set. 0 when unknown.
uint32_t LineRate(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

} // namespace devsim
