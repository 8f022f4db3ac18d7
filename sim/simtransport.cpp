/*
 * Carries bytes between the pty master and SimServer: the notifier raises readable, take() drains
 * the descriptor and put() writes what fits.
 */
#include "simtransport.h"

#include "ptyport.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

PtyTransport::PtyTransport(PtyPort& pty, QObject* parent)
    : SimTransport(parent), pty_(pty),
      notifier_(new QSocketNotifier(pty.masterFd(), QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &SimTransport::readable);
}

QByteArray PtyTransport::take() {
    QByteArray bytes;
    char chunk[512];
    // Reading until nothing is left needs a non-blocking descriptor, or the last pass would wait
    // for input.
    for (;;) {
        const ssize_t n = ::read(pty_.masterFd(), chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read
    }
    return bytes;
}

qsizetype PtyTransport::put(const QByteArray& bytes) {
    ssize_t n;
    do {
        n = ::write(pty_.masterFd(), bytes.constData(), size_t(bytes.size()));
    } while (n < 0 && errno == EINTR);
    // A failed write, -1, counts as 0 bytes taken, so SimServer keeps the chunk and retries.
    return std::max<qsizetype>(n, 0);
}

HeardLine PtyTransport::line() const {
    if (const auto wire = pty_.wireLine())
        return *wire;
    return {};
}
