#include "frontend.h"

#include <QTcpSocket>

namespace {

// Bytes Qt reads ahead of the connection: once full, reading stops until
// the connection takes some, and TCP makes the client wait.
constexpr qint64 kReadAhead = 16 * 1024;
// The connection reads this much at a time when its buffer holds no whole request.
constexpr qint64 kReadChunk = 4096;

QString peerOf(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(socket.peerPort());
}

} // namespace

BusConnection::BusConnection(QTcpSocket* socket, BusGate& gate, QObject* parent)
    : QObject(parent), socket_(socket), gate_(gate), requester_(gate.newRequester()),
      peer_(peerOf(*socket)) {
    socket->setParent(this);
    socket->setReadBufferSize(kReadAhead);
    connect(socket, &QTcpSocket::readyRead, this, &BusConnection::pump);
    connect(socket, &QTcpSocket::bytesWritten, this, &BusConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &BusConnection::onDisconnected);
    // Bytes may have come with the connection, before readyRead was connected.
    QMetaObject::invokeMethod(this, &BusConnection::pump, Qt::QueuedConnection);
}

BusConnection::~BusConnection() {
    gate_.forget(requester_);
}

void BusConnection::submit(ModbusRequest request, BusGate::Done done) {
    // One attempt per request, as the client sent it once: the client
    // retries by its own rules, and retries here would outlast its time-out
    // (mbpoll waits 1 s) and have it send again while the first is queued.
    request.retries = 0;
    ++waiting_;
    gate_.submit(requester_, request, [this, done = std::move(done)](const ModbusResult& result) {
        --waiting_;
        done(result);
        pump();
    });
}

void BusConnection::send(const QByteArray& bytes) {
    if (!closed_)
        socket_->write(bytes);
}

void BusConnection::pump() {
    // An answer can come while a request is being taken (a port that is
    // not open is answered at once): the loop below goes on from there.
    if (pumping_)
        return;
    pumping_ = true;
    while (!closed_ && waiting_ < kMaxWaiting && socket_->bytesToWrite() < kMaxUnsent) {
        const Step step = take(buffer_);
        if (step == Step::Close) {
            socket_->abort();
            onDisconnected();
            break;
        }
        if (step == Step::NeedMore) {
            if (socket_->bytesAvailable() == 0)
                break;
            buffer_ += socket_->read(kReadChunk);
        }
    }
    pumping_ = false;
}

void BusConnection::onDisconnected() {
    if (closed_)
        return;
    closed_ = true;
    emit closed();
    deleteLater();
}

FrontEnd::FrontEnd(BusGate& gate, QObject* parent) : QObject(parent), gate_(gate) {
    connect(&server_, &QTcpServer::newConnection, this, &FrontEnd::onNewConnection);
}

bool FrontEnd::listen(const QHostAddress& address, quint16 port) {
    return server_.listen(address, port);
}

void FrontEnd::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        BusConnection* c = connection(socket, gate_);
        c->setParent(this);
        const QString peer = c->peer();
        ++clients_;
        connect(c, &BusConnection::rejected, this,
                [this, peer](const QString& why) { emit rejected(peer, why); });
        connect(c, &BusConnection::closed, this, [this, peer] {
            --clients_;
            emit clientDisconnected(peer);
        });
        emit clientConnected(peer);
    }
}
