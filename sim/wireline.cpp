/*
 * Reads and sets a terminal's speed and stop bits through termios2, whose speed fields hold plain
 * numbers.
 */
#include "wireline.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::optional<WireLine> readWireLine(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    return WireLine{qint32(settings.c_ospeed), (settings.c_cflag & CSTOPB) != 0};
}

bool writeWireLine(int fd, const WireLine& line) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Output and input speed codes are both cleared first: BOTHER OR-ed onto the bits of B9600
    // would no longer read as BOTHER.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSTOPB);
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | (line.twoStopBits ? CSTOPB : 0);
    settings.c_ispeed = speed_t(line.rate);
    settings.c_ospeed = speed_t(line.rate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}
