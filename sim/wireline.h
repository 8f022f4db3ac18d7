// The bit rate and stop bits set on a terminal, exact to the bit per second.
//
// The classic termios calls only know the Bxxx rates; the console's serial
// layer sets others (43000, 56000) through BOTHER, which only the termios2
// ioctls show. <asm/termbits.h>, which declares them, clashes with
// <termios.h>, so they live alone in wireline.cpp.
#pragma once

#include <QtGlobal>

#include <optional>

struct WireLine {
    qint32 rate = 0;
    bool twoStopBits = false;

    bool operator==(const WireLine&) const = default;
};

// The settings of the terminal fd refers to. On a pseudo-terminal ask the
// slave side: Linux keeps separate stop bits on the master.
std::optional<WireLine> readWireLine(int fd);

// Sets rate (any rate, through BOTHER) and stop bits, leaving the rest.
bool writeWireLine(int fd, const WireLine& line);
