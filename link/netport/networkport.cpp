#include "networkport.h"

#include "ccomm.h"
#include "portlayer.h"
#include "portline.h"

#include <QDeadlineTimer>

#include <cstring>

using namespace Telnet;

namespace {
// SET-CONTROL values of RFC 2217.
constexpr quint8 kNoFlowControl = 1;
constexpr quint8 kXonXoff = 2;
constexpr quint8 kHardwareFlow = 3;
constexpr quint8 kDtrOn = 8;
constexpr quint8 kDtrOff = 9;
constexpr quint8 kRtsOn = 11;
constexpr quint8 kRtsOff = 12;
} // namespace

NetworkPort::NetworkPort(const NetworkAddress& address) : address_(address) {
    if (address_.kind == PortEntry::Kind::Rfc2217)
        telnet_.emplace(TelnetStream::Role::Client);
}

void NetworkPort::setArrival(std::function<void()> arrived) {
    for (const QMetaObject::Connection& c : std::as_const(arrival_))
        QObject::disconnect(c);
    arrival_.clear();
    if (!arrived)
        return;
    // A peer that hangs up is noticed by the read that follows.
    arrival_ << QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, arrived)
             << QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, arrived);
}

bool NetworkPort::connected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

QString NetworkPort::openErrorText() const {
    const QString where = QStringLiteral("%1:%2").arg(address_.host).arg(address_.port);
    switch (openError_) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused by %1").arg(where);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("unknown host %1").arg(address_.host);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no connection to %1 within %2 s (connect time-out)")
            .arg(where)
            .arg(kConnectTimeoutMs / 1000);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable for %1").arg(where);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("%1 closed the connection").arg(where);
    default:
        return QStringLiteral("no connection to %1").arg(where);
    }
}

int NetworkPort::open() {
    socket_.setReadBufferSize(kReadBufferBytes);
    socket_.connectToHost(address_.host, address_.port);
    if (!socket_.waitForConnected(kConnectTimeoutMs)) {
        openError_ = socket_.error();
        socket_.abort();
        return PortOpenFailed;
    }
    // A Modbus request is one small write that waits for its reply: Nagle's
    // algorithm would hold the next one back for the previous one's ACK.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The server's answers come with the first read; the line settings that
    // follow need not wait for them, as the server reads in order.
    if (telnet_)
        return send(telnet_->start()) == PortOk ? PortOk : PortOpenFailed;
    return PortOk;
}

bool NetworkPort::overfull() {
    if (socket_.bytesToWrite() <= kMaxUnsentBytes)
        return false;
    socket_.abort();
    return true;
}

int NetworkPort::send(const QByteArray& bytes) {
    if (!connected() || socket_.write(bytes) != bytes.size())
        return PortGone;
    socket_.flush(); // hands it to the system now, without waiting
    return overfull() ? PortGone : PortOk;
}

int NetworkPort::control(quint8 value) {
    // Never waits for the acknowledgement: ser2net in front of a
    // pseudo-terminal does not send one for the modem lines.
    return telnet_ ? send(TelnetStream::comPortCommand(SET_CONTROL, QByteArray(1, char(value))))
                   : PortOk;
}

int NetworkPort::setLine(qint32 rate, QSerialPort::DataBits dataBits, QSerialPort::Parity parity,
                         QSerialPort::StopBits stopBits) {
    baud_ = rate;
    if (!telnet_)
        return connected() ? PortOk : PortGone;
    const PortLine line = PortLine::ofQt(rate, dataBits, parity, stopBits);
    return send(
        TelnetStream::setBaudRate(quint32(rate)) +
        TelnetStream::comPortCommand(SET_DATASIZE, QByteArray(1, char(line.rfc2217DataSize()))) +
        TelnetStream::comPortCommand(SET_PARITY, QByteArray(1, char(line.rfc2217Parity()))) +
        TelnetStream::comPortCommand(SET_STOPSIZE, QByteArray(1, char(line.rfc2217StopSize()))));
}

int NetworkPort::setFlowControl(QSerialPort::FlowControl flow) {
    switch (flow) {
    case QSerialPort::HardwareControl:
        return control(kHardwareFlow);
    case QSerialPort::SoftwareControl:
        return control(kXonXoff);
    default:
        return control(kNoFlowControl);
    }
}

int NetworkPort::setDtr(bool on) {
    return control(on ? kDtrOn : kDtrOff);
}

int NetworkPort::setRts(bool on) {
    return control(on ? kRtsOn : kRtsOff);
}

void NetworkPort::pump() {
    // With no time to wait this only polls: it returns at once whether or not
    // anything came.
    if (connected())
        socket_.waitForReadyRead(0);
}

int NetworkPort::write(const char* buf, int len, qint32 timeoutMs) {
    pump(); // a peer that hung up shows only when its end of file is read
    if (!connected())
        return PortGone;
    const QByteArray raw = QByteArray::fromRawData(buf, len);
    const QByteArray bytes = telnet_ ? TelnetStream::escape(raw) : raw;
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    if (socket_.write(bytes) != bytes.size())
        return connected() ? PortFailed : PortGone;
    socket_.flush(); // as much as the system takes now, so a time-out of 0 can succeed
    if (overfull())
        return PortGone;
    while (socket_.bytesToWrite() > 0 && connected() && !deadline.hasExpired())
        socket_.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    if (!connected())
        return PortGone;
    // What is late stays queued: cutting a byte stream short could split a
    // doubled 0xFF or a command, and the server would misread all after it.
    return socket_.bytesToWrite() > 0 ? PortWriteTimeout : len;
}

int NetworkPort::read(char* buf, int len) {
    pump();
    int n = 0;
    // Commands take room in the socket's bytes but give no data: read on
    // until data fills buf or the socket has no more. Beyond that, bytes
    // that would overflow the connection's accumulator even if it were empty
    // are read and dropped: a burst that long is noise, never a reply, and
    // the count returned still tells the connection the line is busy.
    while (socket_.bytesAvailable() > 0) {
        if (n == len && socket_.bytesAvailable() <= cComm::kDataBufSize)
            break; // left for the next read
        const QByteArray raw = socket_.read(n < len ? len - n : kReadBufferBytes);
        QByteArray data = raw;
        if (telnet_) {
            const TelnetStream::Fed fed = telnet_->feed(raw);
            // The server's acknowledgements of line settings (fed.comPortOption)
            // are of no use: the settings are not waited for.
            if (!fed.answer.isEmpty() && send(fed.answer) == PortGone)
                break;
            data = fed.data;
        }
        const int kept = qMin(int(data.size()), len - n);
        std::memcpy(buf + n, data.constData(), size_t(kept));
        n += kept;
    }
    if (n > 0)
        return n;
    // The peer closed, or the connection broke: Qt has ended the socket.
    return connected() ? 0 : PortGone;
}
