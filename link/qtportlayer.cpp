#include "qtportlayer.h"

#include "lowlatency.h"
#include "modbustcpline.h"
#include "networkline.h"
#include "plugins.h"
#include "portline.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Write time-out of a port until someone sets one.
constexpr qint32 kDefaultWriteTimeout = 1000;
constexpr qint64 kDirectoryMaxAgeMs = 1000;

// Whether the device is a pseudo-terminal that runs without a parity bit.
bool ptyWithoutParity(QSerialPort& serial) {
#ifdef Q_OS_LINUX
    // The slave ends of Unix 98 pseudo-terminals (/dev/pts/N) have majors
    // 136 to 143.
    const int fd = int(serial.handle());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 ||
        major(st.st_rdev) > 143)
        return false;
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && !(t.c_cflag & PARENB);
#else
    Q_UNUSED(serial);
    return false;
#endif
}

// Sets the parity; dropped tells whether the device runs without it.
bool setParity(QSerialPort& s, QSerialPort::Parity parity, bool& dropped) {
    dropped = false;
    const bool set = s.setParity(parity);
    if (parity == QSerialPort::NoParity)
        return set;
    // A pseudo-terminal carries bytes, not bits: it has no parity bit to
    // send. Linux refuses PARENB on one (tcsetattr gives EINVAL), and takes
    // PARENB | PARODD but clears PARENB. Either way the line runs without;
    // the far end reads the same bytes.
    if (!set) {
        if (!ptyWithoutParity(s))
            return false;
        s.clearError();
        if (!s.setParity(QSerialPort::NoParity))
            return false;
    }
    dropped = ptyWithoutParity(s);
    return true;
}
} // namespace

struct QtPortLayer::OpenPort {
    // Exactly one of the two.
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<NetworkLine> net;
    qint32 writeTimeout = kDefaultWriteTimeout;
    // When the first of the bytes waiting in Qt's buffer arrived.
    QElapsedTimer firstUnread;
    std::function<void()> arrived;
    // The line was asked for a parity that the device cannot carry, and
    // runs without it (a pseudo-terminal).
    bool parityDropped = false;
    // Serial ports whose direction is not the adapter's. Last, so that it
    // gives the driver's RS-485 mode back before the device closes.
    std::unique_ptr<DirectionSwitch> direction;
};

QtPortLayer::QtPortLayer(PortDirectory& directory)
    : directory_(directory), announcer_(std::make_unique<QTimer>()) {
    directoryAge_.start();
    announcer_->setSingleShot(true);
    announcer_->setInterval(0);
    QObject::connect(announcer_.get(), &QTimer::timeout, announcer_.get(),
                     [this] { announceDue(); });
}

QtPortLayer::~QtPortLayer() = default;

QtPortLayer::OpenPort* QtPortLayer::find(int port) {
    const auto it = open_.find(port);
    return it == open_.end() ? nullptr : it->second.get();
}

const PortEntry* QtPortLayer::lookUp(int port) {
    if (directoryAge_.elapsed() > kDirectoryMaxAgeMs) {
        directory_.refresh();
        directoryAge_.restart();
    }
    return directory_.find(port);
}

int QtPortLayer::sio_open(int port) {
    lastOpenError_.clear();
    if (find(port)) {
        lastOpenError_ = QStringLiteral("already open");
        return PortOpenFailed; // opened exclusively, also against ourselves
    }
    const PortEntry* entry = lookUp(port);
    if (!entry || entry->device.isEmpty()) {
        lastOpenError_ = QStringLiteral("no such port");
        return PortNotFound;
    }

    auto opened = std::make_unique<OpenPort>();
    if (entry->network()) {
        const auto address = PortDirectory::networkAddress(entry->device);
        if (!address) {
            lastOpenError_ = QStringLiteral("not a device server address");
            return PortNotFound;
        }
        // Qt Network is loaded with the first network port opened.
        QString error;
        auto* factory = qobject_cast<NetworkLineFactory*>(
            Plugins::load(QStringLiteral("velkor_netport"), &error));
        if (!factory) {
            lastOpenError_ = QStringLiteral("network ports unavailable: %1").arg(error);
            return PortOpenFailed;
        }
        opened->net.reset(factory->create(*address));
        // A gateway's bytes are Modbus TCP's: turned into RTU frames here,
        // over a connection that carries them as they are.
        if (address->kind == PortEntry::Kind::ModbusTcp)
            opened->net = std::make_unique<ModbusTcpLine>(
                std::move(opened->net),
                QStringLiteral("%1:%2").arg(address->host).arg(address->port));
        if (const int result = opened->net->open(); result != PortOk) {
            lastOpenError_ = opened->net->openErrorText();
            return result;
        }
    } else {
        if (const int result = openSerial(entry->device, *opened); result != PortOk)
            return result;
        // Qt reads what arrives as it arrives (also while a write waits):
        // the moment the first unread byte came tells an echo from a reply.
        OpenPort* p = opened.get();
        QObject::connect(opened->serial.get(), &QSerialPort::readyRead, opened->serial.get(), [p] {
            if (!p->firstUnread.isValid())
                p->firstUnread.start();
        });
    }
    open_.emplace(port, std::move(opened));
    return PortOk;
}

// What the open's thread hands back.
struct QtPortLayer::SerialOpen {
    std::unique_ptr<QSerialPort> serial; // opened; empty when the open failed
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString errorText;
};

int QtPortLayer::openSerial(const QString& device, OpenPort& opened) {
    if (const auto it = hung_.find(device); it != hung_.end()) {
        if (!it->second.returned()) {
            lastOpenError_ = QStringLiteral("its driver has not returned from an earlier open");
            return PortHung;
        }
        hung_.erase(it);
    }
    // The open (CreateFile, the line settings and WaitCommEvent on Windows;
    // open, the lock file and TIOCEXCL on Unix) runs on a thread of its own:
    // a driver that hangs in any of it holds that thread only. The port
    // comes back to this thread once open.
    QThread* const home = QThread::currentThread();
    BoundedCall<std::shared_ptr<SerialOpen>> call({
        [device] {
            auto result = std::make_shared<SerialOpen>();
            result->serial = std::make_unique<QSerialPort>();
            QSerialPort& serial = *result->serial;
            serial.setPortName(device); // a path starting with '/' is used as it is
            // Qt takes the device's lock file and, on Unix, TIOCEXCL: a port
            // held by another program does not open.
            if (!serial.open(QIODevice::ReadWrite)) {
                result->error = serial.error();
                result->errorText = serialOpenError(serial, device);
                result->serial.reset();
                return result;
            }
            // A USB adapter's latency timer holds replies back; where the
            // driver can shorten it, it does.
            LowLatency::request(serial);
            return result;
        },
        [home](std::shared_ptr<SerialOpen>& result) {
            if (result->serial)
                result->serial->moveToThread(home);
        },
        {}, // given up on: the port closes on the open's thread
    });
    const std::optional<std::shared_ptr<SerialOpen>> result = call.wait(kOpenTimeoutMs);
    if (!result) {
        hung_.emplace(device, call);
        lastOpenError_ = QStringLiteral("its driver did not return from the open within %1 s")
                             .arg(kOpenTimeoutMs / 1000);
        return PortHung;
    }
    SerialOpen& done = **result;
    if (!done.serial) {
        lastOpenError_ = done.errorText;
        return done.error == QSerialPort::DeviceNotFoundError ? PortNotFound : PortOpenFailed;
    }
    opened.serial = std::move(done.serial);
    return PortOk;
}

QString QtPortLayer::serialOpenError(const QSerialPort& serial, const QString& device) {
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError: {
        // Qt says "permission" both for no rights and for a port in use
        // (its lock file, or TIOCEXCL): the rights tell them apart.
#ifdef Q_OS_UNIX
        const QByteArray path = device.toLocal8Bit();
        if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return QStringLiteral("permission denied");
#else
        Q_UNUSED(device);
#endif
        return QStringLiteral("in use by another program");
    }
    default:
        return serial.errorString();
    }
}

int QtPortLayer::sio_close(int port) {
    return open_.erase(port) ? PortOk : PortNotOpen; // the port or socket closes itself
}

int QtPortLayer::sio_probe(int port) {
    const PortEntry* entry = lookUp(port);
    if (!entry || !spareOpen(*entry))
        return PortLayer::sio_probe(port);
    return find(port) ? PortOpenFailed : (PortDirectory::present(*entry) ? PortOk : PortNotFound);
}

bool QtPortLayer::spareOpen(const PortEntry& entry) {
    return entry.network() || !PortDirectory::listingOpens();
}

QList<int> QtPortLayer::sio_probeAll(int count) {
    // The entries whose look spares the open are looked at together, so
    // that hung drivers hold the listing for one bound, not one each.
    QList<PortEntry> looked;
    for (int p = 1; p <= count; ++p) {
        if (const PortEntry* entry = lookUp(p); entry && spareOpen(*entry) && !find(p))
            looked.append(*entry);
    }
    const QSet<QString> present = PortDirectory::presentDevices(looked);
    QList<int> results;
    for (int p = 1; p <= count; ++p) {
        const PortEntry* entry = lookUp(p);
        if (!entry || !spareOpen(*entry))
            results.append(PortLayer::sio_probe(p));
        else if (find(p))
            results.append(PortOpenFailed);
        else
            results.append(present.contains(entry->device) ? PortOk : PortNotFound);
    }
    return results;
}

bool QtPortLayer::sio_ratesApply(int port) {
    const PortEntry* entry = lookUp(port);
    return !entry || entry->ratesApply();
}

int QtPortLayer::sio_latency(int port) {
    const PortEntry* entry = lookUp(port);
    return LowLatency::adapterLatencyMs(entry && !entry->network() ? entry->device : QString());
}

int QtPortLayer::sio_ioctl(int port, int baud, int mode) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    const std::optional<PortLine> line = PortLine::ofLayer(baud, mode);
    if (!line || line->rate <= 0)
        return PortBadParameter;

    if (p->net)
        return p->net->setLine(line->rate, line->qtDataBits(), line->qtParity(),
                               line->qtStopBits());
    QSerialPort& s = *p->serial;
    // Rates without a termios constant of their own (7200) go through Qt's
    // custom-rate path.
    if (!s.setBaudRate(line->rate) || !s.setDataBits(line->qtDataBits()))
        return PortFailed;
    if (!setParity(s, line->qtParity(), p->parityDropped)) {
        lastOpenError_ =
            QStringLiteral("its driver refused %1 parity").arg(PortLine::name(line->parity));
        return PortFailed;
    }
    return s.setStopBits(line->qtStopBits()) ? PortOk : PortFailed;
}

bool QtPortLayer::sio_parityDropped(int port) {
    const OpenPort* p = find(port);
    return p && p->parityDropped;
}

int QtPortLayer::sio_flowctrl(int port, int mode) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    QSerialPort::FlowControl flow;
    switch (mode) {
    case 0:
        flow = QSerialPort::NoFlowControl;
        break;
    case 3:
        flow = QSerialPort::HardwareControl;
        break;
    case 12:
        flow = QSerialPort::SoftwareControl;
        break;
    default:
        return PortBadParameter; // Qt cannot run both at once
    }
    if (p->net)
        return p->net->setFlowControl(flow);
    return p->serial->setFlowControl(flow) ? PortOk : PortFailed;
}

int QtPortLayer::modemLineResult(QSerialPort& serial) {
#ifdef Q_OS_UNIX
    // Qt reports a pseudo-terminal's refusal of TIOCMBIS as a failure; a device
    // that cannot even report its modem lines has none to set.
    int lines = 0;
    if (::ioctl(int(serial.handle()), TIOCMGET, &lines) == -1) {
        serial.clearError();
        return PortOk;
    }
#elif defined(Q_OS_WIN)
    // Likewise a driver that cannot report its modem lines (a pseudo-terminal
    // behind Wine, some virtual ports).
    DWORD lines = 0;
    if (!::GetCommModemStatus(serial.handle(), &lines)) {
        serial.clearError();
        return PortOk;
    }
#else
    Q_UNUSED(serial);
#endif
    return PortFailed;
}

bool QtPortLayer::gone(QSerialPort& serial) {
    if (serial.error() == QSerialPort::ResourceError)
        return true;
#ifdef Q_OS_UNIX
    // A terminal whose far end hung up (a pseudo-terminal whose simulator
    // ended, a USB adapter pulled on some drivers) reads 0 bytes for ever,
    // and Qt's read notifier keeps firing on it: only poll() tells.
    pollfd fd{int(serial.handle()), POLLIN, 0};
    if (::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
#endif
    return false;
}

int QtPortLayer::sio_DTR(int port, int mode) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    if (p->net)
        return p->net->setDtr(mode != 0);
    return p->serial->setDataTerminalReady(mode != 0) ? PortOk : modemLineResult(*p->serial);
}

int QtPortLayer::sio_RTS(int port, int mode) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    if (p->net)
        return p->net->setRts(mode != 0);
    return p->serial->setRequestToSend(mode != 0) ? PortOk : modemLineResult(*p->serial);
}

int QtPortLayer::sio_direction(int port, const LineDirection& direction) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    p->direction.reset();
    DirectionReport& report = directionReports_[port];
    report = {};
    report.asked = direction;
    if (direction.mode == LineDirection::Mode::Adapter)
        return sio_RTS(port, 1);
    if (p->net)
        report.refusal = DirectionReport::Refusal::NetworkPort;
    auto change = p->net ? nullptr
                         : std::make_unique<DirectionSwitch>(
                               DirectionCalls::onDevice(qintptr(p->serial->handle())), direction);
    if (change)
        report = change->engage();
    if (report.refused()) {
        lastOpenError_ = report.refusalText();
        return PortNoDirection;
    }
    p->direction = std::move(change);
    return PortOk;
}

DirectionReport QtPortLayer::sio_directionReport(int port) {
    const auto it = directionReports_.find(port);
    return it == directionReports_.end() ? DirectionReport() : it->second;
}

qint32 QtPortLayer::sio_getbaud(int port) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    return p->net ? p->net->baudRate() : p->serial->baudRate();
}

int QtPortLayer::sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    TotalTimeouts = p->writeTimeout;
    return PortOk;
}

int QtPortLayer::sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    p->writeTimeout = TotalTimeouts;
    return PortOk;
}

int QtPortLayer::sio_write(int port, const char* buf, int len) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    if (p->net)
        return p->net->write(buf, len, p->writeTimeout);
    QSerialPort& s = *p->serial;
    if (gone(s))
        return PortGone; // a hung-up terminal would only time out
    if (!p->direction)
        return writeSerial(s, buf, len, p->writeTimeout);
    // The switch must wrap the bytes on the wire, not Qt's buffer: the write
    // returns once the driver has them, and the switch then waits for the
    // transmitter to empty before it releases RTS. That wait blocks the
    // caller for the frame's time on the wire (8 ms for a request at 9600
    // bit/s, 26 ms for the longest frame the window sends), bounded by the
    // write time-out: a timer through the event loop would release RTS
    // late by its own latency, into the module's reply.
    return p->direction->send([&] { return writeSerial(s, buf, len, p->writeTimeout); },
                              p->writeTimeout);
}

int QtPortLayer::writeSerial(QSerialPort& s, const char* buf, int len, qint32 timeoutMs) {
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    if (s.write(buf, len) != len)
        return gone(s) ? PortGone : PortFailed;
    // Qt buffers the write and hands it to the device as the device takes it.
    while (s.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!s.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (s.error() != QSerialPort::TimeoutError)
                break;
            s.clearError();
        }
    }
    if (s.bytesToWrite() > 0) {
        const bool lost = gone(s);
        // Give up on the rest, so that it does not reach the line later.
        s.clear(QSerialPort::Output);
        s.clearError();
        return lost ? PortGone : PortWriteTimeout;
    }
    return len;
}

int QtPortLayer::sio_read(int port, char* buf, int len) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    if (p->net)
        return p->net->read(buf, len);
    QSerialPort& s = *p->serial;
    // The event loop's read notifier has already fetched what arrived into
    // Qt's buffer: taking it costs no system call, which matters on an idle
    // port polled 20 times a second.
    const qint64 n = s.read(buf, len);
    if (s.bytesAvailable() == 0)
        p->firstUnread.invalidate();
    if (n > 0)
        return int(n);
    // A device that went away makes the notifier's read fail, and a terminal
    // whose far end hung up makes it fire and fail without end: either way Qt
    // records an error, and only then is the device itself asked.
    const QSerialPort::SerialPortError error = s.error();
    if (n < 0 || error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        if (gone(s))
            return PortGone;
        s.clearError();
        return n < 0 ? PortFailed : 0;
    }
    return 0;
}

int QtPortLayer::sio_flush(int port) {
    OpenPort* p = find(port);
    if (!p)
        return PortNotOpen;
    if (p->net)
        return PortLayer::sio_flush(port); // through the Telnet decoder, which answers what it must
    QSerialPort& s = *p->serial;
    if (gone(s))
        return PortGone;
    // Qt's buffer and the driver's queue both: tcflush(TCIFLUSH) on Unix,
    // PurgeComm(PURGE_RXCLEAR) on Windows.
    s.clear(QSerialPort::Input);
    s.clearError();
    p->firstUnread.invalidate();
    return PortOk;
}

bool QtPortLayer::sio_notify(int port, std::function<void()> arrived) {
    OpenPort* p = find(port);
    if (!p || (p->serial && !LowLatency::readyReadOnArrival()))
        return false;
    p->arrived = std::move(arrived);
    const auto announceThis = [this, port] { announce(port); };
    if (p->net) {
        p->net->setArrival(announceThis);
    } else {
        // A device that goes away raises an error rather than bytes: the
        // read that follows finds it gone.
        QObject::connect(p->serial.get(), &QSerialPort::readyRead, announcer_.get(), announceThis);
        QObject::connect(p->serial.get(), &QSerialPort::errorOccurred, announcer_.get(),
                         [announceThis](QSerialPort::SerialPortError error) {
                             // Clearing an error, and a wait that ran out, tell nothing.
                             if (error != QSerialPort::NoError &&
                                 error != QSerialPort::TimeoutError)
                                 announceThis();
                         });
    }
    return true;
}

void QtPortLayer::announce(int port) {
    if (announced_.contains(port))
        return;
    // Qt takes in bytes also while a write waits for its bytes to go out:
    // the owner hears of them once the write has returned. Bytes coming in
    // meanwhile ride on the same call.
    announced_.append(port);
    announcer_->start();
}

void QtPortLayer::announceDue() {
    for (const int port : std::exchange(announced_, {})) {
        const OpenPort* p = find(port);
        if (!p)
            continue; // closed since
        // A copy: the call may close the port, and the port's copy with it.
        const std::function<void()> arrived = p->arrived;
        if (arrived)
            arrived();
    }
}

int QtPortLayer::sio_arrivalAge(int port) {
    OpenPort* p = find(port);
    if (!p || !p->serial || !p->firstUnread.isValid())
        return -1;
    return int(qMin<qint64>(p->firstUnread.elapsed(), std::numeric_limits<int>::max()));
}
