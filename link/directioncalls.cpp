// DirectionCalls on a Linux tty's file descriptor.
#include "linedirection.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
class TtyCalls final : public DirectionCalls {
public:
    explicit TtyCalls(int fd) : fd_(fd) {}

    int getRs485(Rs485Config& config) override {
        if (::ioctl(fd_, TIOCGRS485, &raw_) == -1)
            return errno;
        config.flags = raw_.flags;
        config.beforeMs = raw_.delay_rts_before_send;
        config.afterMs = raw_.delay_rts_after_send;
        return 0;
    }
    int setRs485(const Rs485Config& config) override {
        // The struct as last read, so that the fields we do not know (the
        // addresses of newer kernels) go back as they came.
        serial_rs485 out = raw_;
        out.flags = config.flags;
        out.delay_rts_before_send = config.beforeMs;
        out.delay_rts_after_send = config.afterMs;
        return ::ioctl(fd_, TIOCSRS485, &out) == -1 ? errno : 0;
    }
    int setRts(bool high) override {
        const int bit = TIOCM_RTS;
        return ::ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bit) == -1 ? errno : 0;
    }
    int driverToggle() override { return kNoSuchCall; }
    int transmitterEmpty(bool& empty) override {
        unsigned int lsr = 0;
        if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == -1)
            return errno;
        empty = (lsr & TIOCSER_TEMT) != 0;
        return 0;
    }
    int drain() override {
        while (::tcdrain(fd_) == -1) {
            if (errno != EINTR)
                return errno;
        }
        return 0;
    }

private:
    int fd_;
    serial_rs485 raw_{};
};
} // namespace

std::unique_ptr<DirectionCalls> DirectionCalls::onDevice(qintptr handle) {
    return std::make_unique<TtyCalls>(int(handle));
}

DirectionCalls::Support DirectionCalls::supportOf(const QString& device) {
    // Without blocking on a modem's carrier, and never as our controlling tty.
    const QByteArray path = device.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        return Support::Unknown;
    serial_rs485 config{};
    Support support = Support::None;
    if (::ioctl(fd, TIOCGRS485, &config) == 0) {
        if (config.flags & SER_RS485_ENABLED)
            support = Support::On;
        // Serial core answers the read for every UART; only a driver with
        // the mode takes a write. Writing back what it holds changes nothing.
        else if (::ioctl(fd, TIOCSRS485, &config) == 0)
            support = Support::Off;
    }
    ::close(fd);
    return support;
}

QString DirectionCalls::nameOf(DirectionReport::Call call) {
    switch (call) {
    case DirectionReport::Call::None:
        return {};
    case DirectionReport::Call::GetRs485:
        return QStringLiteral("TIOCGRS485");
    case DirectionReport::Call::SetRs485:
        return QStringLiteral("TIOCSRS485");
    case DirectionReport::Call::RaiseRts:
        return QStringLiteral("TIOCMBIS");
    case DirectionReport::Call::LowerRts:
        return QStringLiteral("TIOCMBIC");
    }
    return {};
}
