#include "ptyport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
QString failure(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}
} // namespace

PtyPort::~PtyPort() {
    close();
}

void PtyPort::close() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
    device_.clear();
}

bool PtyPort::open(const WireLine& line, QString* error) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        *error = failure("posix_openpt");
        return false;
    }
    const char* name = nullptr;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !(name = ptsname(master_))) {
        *error = failure("pseudo-terminal set-up");
        close();
        return false;
    }
    device_ = QString::fromLocal8Bit(name);
    // Holding the slave open keeps the master readable while no console has
    // the port open (with no slave open, reading the master fails with EIO),
    // and keeps the line settings between one open of the port and the next.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        *error = failure("opening the slave side");
        close();
        return false;
    }
    // Raw, so that the tty layer neither echoes the module's replies back to
    // it nor turns bytes like 0x0D or 0x7F into something else.
    struct termios settings {};
    if (tcgetattr(slave_, &settings) != 0) {
        *error = failure("tcgetattr");
        close();
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave_, TCSANOW, &settings) != 0 || !writeWireLine(slave_, line)) {
        *error = failure("setting the line");
        close();
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = failure("fcntl");
        close();
        return false;
    }
    return true;
}
