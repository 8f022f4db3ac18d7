/*
 * Answers port calls from memory: sio_read drains the bytes that queue() collected, opening
 * succeeds for kPort alone, and the write timeout reads back as last set. The other calls report
 * success or a fixed value and change nothing.
 */
#include "benchservices.h"

#include <cstring>

int BenchPortLayer::sio_open(int port) {
    return port == kPort ? PortOk : PortNotFound;
}

int BenchPortLayer::sio_close(int) {
    return PortOk;
}

int BenchPortLayer::sio_ioctl(int, int, int) {
    return PortOk;
}

int BenchPortLayer::sio_flowctrl(int, int) {
    return PortOk;
}

int BenchPortLayer::sio_DTR(int, int) {
    return PortOk;
}

int BenchPortLayer::sio_RTS(int, int) {
    return PortOk;
}

qint32 BenchPortLayer::sio_getbaud(int) {
    return 9600;
}

int BenchPortLayer::sio_GetWriteTimeouts(int, qint32& TotalTimeouts) {
    TotalTimeouts = writeTimeout_;
    return PortOk;
}

int BenchPortLayer::sio_SetWriteTimeouts(int, qint32 TotalTimeouts) {
    writeTimeout_ = TotalTimeouts;
    return PortOk;
}

int BenchPortLayer::sio_write(int, const char*, int len) {
    return len;
}

int BenchPortLayer::sio_read(int, char* buf, int len) {
    // With 21 bytes queued, a read of 8 takes 8 and leaves 13; an empty queue gives 0.
    const int n = int(qMin<qsizetype>(len, pending_.size()));
    if (n > 0) {
        std::memcpy(buf, pending_.constData(), size_t(n));
        pending_.remove(0, n);
    }
    return n;
}
