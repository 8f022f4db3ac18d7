#include "nettransport.h"

#include "framecodec.h"
#include "mbap.h"
#include "modbus.h"
#include "modbusframing.h"

#include <QTcpSocket>

#include <array>
#include <cerrno>
#include <limits>
#include <sys/socket.h>
#include <utility>

using namespace Telnet;

namespace {

// A console that closes its port and opens it again at once connects anew
// before its old connection's end has been seen here: how long a newcomer
// waits for the old client to turn out gone before it is turned away.
constexpr int kSettleMs = 200;

// How long the Modbus TCP gateway waits for a station's reply: a module's
// reply is whole well within it at every rate it runs at.
constexpr int kGatewayWaitMs = 500;
// Requests a client may have waiting for the bus.
constexpr qsizetype kMaxQueued = 64;

constexpr quint8 kSignature = 0;
constexpr quint8 kSetLineStateMask = 10;
constexpr quint8 kSetModemStateMask = 11;
constexpr quint8 kPurgeData = 12;

QString commandName(quint8 command) {
    static const std::array<const char*, 13> names{
        "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
        "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA"};
    return command < names.size() ? QLatin1String(names[command])
                                  : QStringLiteral("command %1").arg(command);
}

quint32 fromBigEndian(const QByteArray& bytes) {
    quint32 value = 0;
    for (const char byte : bytes)
        value = value << 8 | quint8(byte);
    return value;
}

// A value as the log shows it: a rate or a one-byte code as a number.
QString shown(quint8 command, const QByteArray& value) {
    if (command == Telnet::SET_BAUDRATE && value.size() == 4)
        return QString::number(fromBigEndian(value));
    if (command == kSignature)
        return QStringLiteral("\"%1\"").arg(QString::fromLatin1(value));
    if (value.size() == 1)
        return QString::number(quint8(value[0]));
    return FrameCodec::GetHEXString(value);
}

// Whether the peer of socket has closed its end, with nothing of it left unread.
bool closedByPeer(const QTcpSocket& socket) {
    char byte;
    const ssize_t n = ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

QByteArray bigEndian(quint32 value) {
    QByteArray bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

} // namespace

NetTransport::NetTransport(Protocol protocol, const LineSettings& start, QObject* parent)
    : SimTransport(parent), protocol_(protocol) {
    start_.rate = quint32(start.rate);
    start_.parity = start.portLine().rfc2217Parity();
    start_.stopSize = start.portLine().rfc2217StopSize();
    com_ = start_;
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &NetTransport::settle);
    connect(&server_, &QTcpServer::newConnection, this, &NetTransport::accept);
    gatewayWait_.setSingleShot(true);
    gatewayWait_.setInterval(kGatewayWaitMs);
    connect(&gatewayWait_, &QTimer::timeout, this, &NetTransport::noResponse);
}

bool NetTransport::listen(quint16 port, QString* error) {
    if (server_.listen(QHostAddress::LocalHost, port))
        return true;
    *error =
        QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server_.errorString());
    return false;
}

QString NetTransport::url() const {
    const QString scheme = protocol_ == Protocol::Raw       ? QStringLiteral("tcp")
                           : protocol_ == Protocol::Rfc2217 ? QStringLiteral("rfc2217")
                                                            : QStringLiteral("modbus-tcp");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server_.serverPort());
}

void NetTransport::settle() {
    if (client_ && closedByPeer(*client_))
        dropClient(client_); // takes the newcomer
    // Two clients would take each other's replies; a closed connection tells
    // the second one soon, where a queue would leave it waiting without a word.
    while (client_ && server_.hasPendingConnections()) {
        QTcpSocket* socket = server_.nextPendingConnection();
        emit note(QStringLiteral("-- client %1:%2 turned away: %3 is connected")
                      .arg(socket->peerAddress().toString())
                      .arg(socket->peerPort())
                      .arg(clientName_));
        socket->close();
        socket->deleteLater();
    }
}

void NetTransport::accept() {
    if (client_) {
        if (!settle_.isActive())
            settle_.start();
        return;
    }
    if (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QString name =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        client_ = socket;
        clientName_ = name;
        // Each paced reply byte goes out as it is due, not held back to be
        // sent with the next.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &NetTransport::readClient);
        // Queued: a failed write makes the socket disconnect inside put(),
        // while the server is still handing over bytes.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); },
            Qt::QueuedConnection);
        in_.clear();
        mbapIn_.clear();
        queued_.clear();
        pending_.reset();
        reply_.clear();
        com_ = start_;
        emit note(QStringLiteral("-- client %1 connected").arg(name));
        emit peerChanged();
        if (protocol_ == Protocol::Rfc2217) {
            telnet_.emplace(TelnetStream::Role::Server);
            send(telnet_->start());
        }
    }
    // More at once: the others wait to be turned away.
    if (server_.hasPendingConnections() && !settle_.isActive())
        settle_.start();
}

void NetTransport::dropClient(QTcpSocket* client) {
    client->deleteLater();
    if (client != client_)
        return;
    client_ = nullptr;
    telnet_.reset();
    in_.clear();
    mbapIn_.clear();
    queued_.clear();
    pending_.reset();
    reply_.clear();
    emit note(QStringLiteral("-- client %1 left").arg(clientName_));
    emit peerChanged();
    accept(); // one that came in meanwhile
}

void NetTransport::readClient() {
    QTcpSocket* const client = client_;
    if (!client)
        return;
    const QByteArray bytes = client->readAll();
    if (protocol_ == Protocol::Raw) {
        in_ += bytes;
        emit readable();
        return;
    }
    if (protocol_ == Protocol::ModbusTcp) {
        takeRequests(bytes);
        return;
    }
    // Fed a piece at a time, cut before each IAC, so that a request is heard
    // with the line settings in force when it arrived: a command completes at
    // the start of a piece, before the piece's data.
    qsizetype from = 0;
    while (from < bytes.size() && client_ == client) {
        qsizetype to = bytes.indexOf(char(IAC), from + 1);
        if (to < 0)
            to = bytes.size();
        const TelnetStream::Fed fed = telnet_->feed(bytes.mid(from, to - from));
        from = to;
        if (!fed.answer.isEmpty())
            send(fed.answer);
        for (const QByteArray& option : fed.comPortOption)
            comPortOption(option);
        if (!fed.data.isEmpty()) {
            in_ += fed.data;
            emit readable();
        }
    }
}

quint8* NetTransport::controlState(quint8 value, bool* asks) {
    *asks = value == 0 || value == 4 || value == 7 || value == 10 || value == 13;
    switch (value) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 17:
    case 19:
        return &com_.outboundFlow;
    case 4:
    case 5:
    case 6:
        return &com_.breakState;
    case 7:
    case 8:
    case 9:
        return &com_.dtr;
    case 10:
    case 11:
    case 12:
        return &com_.rts;
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
        return &com_.inboundFlow;
    default:
        return nullptr;
    }
}

void NetTransport::comPortOption(const QByteArray& option) {
    if (option.isEmpty())
        return;
    const quint8 command = quint8(option[0]);
    const QByteArray value = option.mid(1);
    const quint8 asked = value.size() == 1 ? quint8(value[0]) : 0;
    // A value the port cannot take is answered like a question (0): with
    // the setting in force, which tells the client it did not change.
    QByteArray answer;
    switch (command) {
    case kSignature:
        if (!value.isEmpty())
            return; // the client's own signature, for information
        answer = QByteArrayLiteral("velkor-sim");
        break;
    case SET_BAUDRATE:
        if (value.size() == 4) {
            const quint32 rate = fromBigEndian(value);
            if (rate > 0 && rate <= quint32(std::numeric_limits<qint32>::max()))
                com_.rate = rate;
        }
        answer = bigEndian(com_.rate);
        break;
    case SET_DATASIZE:
        if (asked >= 5 && asked <= 8)
            com_.dataSize = asked;
        answer.append(char(com_.dataSize));
        break;
    case SET_PARITY:
        if (asked >= 1 && asked <= 5)
            com_.parity = asked;
        answer.append(char(com_.parity));
        break;
    case SET_STOPSIZE:
        if (asked >= 1 && asked <= 3)
            com_.stopSize = asked;
        answer.append(char(com_.stopSize));
        break;
    case SET_CONTROL: {
        bool asks = false;
        quint8* state = controlState(asked, &asks);
        if (!state) {
            emit note(
                QStringLiteral("-- rfc2217 SET-CONTROL %1 ignored: no such setting").arg(asked));
            return;
        }
        if (!asks)
            *state = asked;
        answer.append(char(*state));
        break;
    }
    case kSetLineStateMask:
    case kSetModemStateMask:
    case kPurgeData:
        // No state changes are ever notified, and replies wait only for
        // their time on the line, never in a buffer a purge could empty.
        answer = value;
        break;
    default:
        emit note(QStringLiteral("-- rfc2217 %1 ignored").arg(commandName(command)));
        return;
    }
    emit note(QStringLiteral("-- rfc2217 %1 %2: %3")
                  .arg(commandName(command), shown(command, value), shown(command, answer)));
    send(TelnetStream::comPortCommand(quint8(command + kServerOffset), answer));
}

void NetTransport::send(const QByteArray& bytes) {
    if (!client_)
        return;
    client_->write(bytes);
    client_->flush();
}

void NetTransport::takeRequests(const QByteArray& bytes) {
    mbapIn_ += bytes;
    Mbap::Frame frame;
    for (;;) {
        const Mbap::Take t = Mbap::take(mbapIn_, frame);
        if (t == Mbap::Take::NeedMore)
            break;
        if (t == Mbap::Take::Bad || queued_.size() >= kMaxQueued) {
            // The frames cannot be followed any more, or the client sends
            // without end: as a gateway does, the connection is closed.
            emit note(
                QStringLiteral("-- modbus-tcp: %1; closing")
                    .arg(t == Mbap::Take::Bad
                             ? QStringLiteral("not a Modbus TCP header: %1")
                                   .arg(FrameCodec::GetHEXString(mbapIn_.left(Mbap::kHeaderLength)))
                             : QStringLiteral("%1 requests waiting").arg(kMaxQueued)));
            mbapIn_.clear();
            queued_.clear();
            client_->close();
            return;
        }
        queued_.append(frame);
    }
    forwardNext();
}

void NetTransport::forwardNext() {
    // The bus carries one request at a time: the next waits for the reply
    // to the one before, or for the gateway to give up on it.
    if (pending_ || queued_.isEmpty())
        return;
    const Mbap::Frame frame = queued_.takeFirst();
    // 03 and 16 count registers at the same place; 06 needs no count.
    const int count = frame.pdu.size() >= 5 ? Modbus::wordAt(frame.pdu, 3) : 0;
    pending_ = Pending{frame.transaction, frame.unit, quint8(frame.pdu[0]), count};
    reply_.clear();
    gatewayWait_.start();
    in_ += Mbap::toRtu(frame);
    emit readable();
}

void NetTransport::putReply(const QByteArray& bytes) {
    if (!pending_)
        return; // nobody asked: lost, as on a line nobody listens to
    reply_ += bytes;
    const int length =
        ModbusFraming::expectedReplyFrameLength(reply_, pending_->function, pending_->count);
    if (length < 0 || reply_.size() < length)
        return;
    const QByteArray rtu = reply_.left(length);
    const Pending asked = *std::exchange(pending_, std::nullopt);
    reply_.clear();
    gatewayWait_.stop();
    // A damaged reply (collided, cut, its CRC wrong) is none, as a gateway
    // would find; the unit is the station that answered.
    if (const auto reply = Mbap::fromRtu(rtu, asked.transaction))
        send(Mbap::frame(reply->transaction, reply->unit, reply->pdu));
    else
        emit note(QStringLiteral("-- modbus-tcp: a damaged reply, not sent: %1")
                      .arg(FrameCodec::GetHEXString(rtu)));
    // Once the server is out of put(): the next request is news to it.
    QMetaObject::invokeMethod(this, &NetTransport::forwardNext, Qt::QueuedConnection);
}

void NetTransport::noResponse() {
    if (!pending_)
        return;
    const Pending asked = *std::exchange(pending_, std::nullopt);
    reply_.clear();
    QByteArray pdu;
    pdu.append(char(asked.function | 0x80)).append(char(Mbap::kTargetNoResponse));
    emit note(QStringLiteral("-- modbus-tcp: station %1 did not respond: exception 0x0B")
                  .arg(asked.unit));
    send(Mbap::frame(asked.transaction, asked.unit, pdu));
    forwardNext();
}

QByteArray NetTransport::take() {
    return std::exchange(in_, QByteArray());
}

qsizetype NetTransport::put(const QByteArray& bytes) {
    // The socket buffers what the client has not read yet; with no client
    // the bytes are lost, as on a line nobody listens to.
    if (protocol_ == Protocol::ModbusTcp)
        putReply(bytes);
    else
        send(protocol_ == Protocol::Raw ? bytes : TelnetStream::escape(bytes));
    return bytes.size();
}

HeardLine NetTransport::line() const {
    if (protocol_ != Protocol::Rfc2217)
        return AnyLine{};
    // 1.5 stop bits count as two, as they do for a module (LineSettings).
    return WireLine{qint32(com_.rate), com_.stopSize != 1};
}
