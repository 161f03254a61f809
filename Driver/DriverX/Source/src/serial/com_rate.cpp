// A bit rate termios has no constant for, through the kernel's termios2
// interface (kept apart: its header clashes with <termios.h>).
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace drvx {

bool SetCustomRate(int fd, unsigned baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace drvx
