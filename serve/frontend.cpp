#include "frontend.h"

#include "timebase.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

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
      peer_(peerOf(*socket)), peerAddress_(socket->peerAddress()) {
    socket->setParent(this);
    socket->setReadBufferSize(kReadAhead);
    connect(socket, &QTcpSocket::readyRead, this, &BusConnection::busy);
    connect(socket, &QTcpSocket::readyRead, this, &BusConnection::pump);
    connect(socket, &QTcpSocket::bytesWritten, this, &BusConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &BusConnection::onDisconnected);
    // Bytes may have come with the connection, before readyRead was connected.
    QMetaObject::invokeMethod(this, &BusConnection::pump, Qt::QueuedConnection);
}

BusConnection::~BusConnection() {
    gate_.forget(requester_);
}

void BusConnection::closeWhenIdle(TimeBase& time, int ms) {
    if (ms <= 0)
        return;
    idle_ = time.createTimer(this);
    idle_->setInterval(ms);
    connect(idle_, &LentTimer::Timer, this, &BusConnection::onIdle);
    idle_->setEnabled(true);
}

void BusConnection::busy() {
    if (idle_ && idle_->Enabled()) {
        idle_->setEnabled(false);
        idle_->setEnabled(true);
    }
}

void BusConnection::onIdle() {
    // A request at the bus may wait its turn for a while: the client is
    // waiting for us, not idle.
    if (waiting_ > 0) {
        busy();
        return;
    }
    close();
}

void BusConnection::close() {
    if (idle_)
        idle_->setEnabled(false);
    socket_->abort();
    onDisconnected();
}

void BusConnection::submit(ModbusRequest request, BusGate::Done done) {
    // One attempt per request, as the client sent it once: the client
    // retries by its own rules, and retries here would outlast its time-out
    // (mbpoll waits 1 s) and have it send again while the first is queued.
    request.retries = 0;
    ++waiting_;
    gate_.submit(requester_, request, [this, done = std::move(done)](const ModbusResult& result) {
        --waiting_;
        busy();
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
            close();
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

FrontEnd::FrontEnd(BusGate& gate, QObject* parent) : FrontEnd(gate, *new SystemTimeBase, parent) {
    ownTime_.reset(time_);
}

FrontEnd::FrontEnd(BusGate& gate, TimeBase& time, QObject* parent)
    : QObject(parent), gate_(gate), time_(&time), resume_(time.createTimer(this)) {
    resume_->setInterval(kAcceptPauseMs);
    connect(resume_, &LentTimer::Timer, this, [this] {
        resume_->setEnabled(false);
        if (waiting_)
            waiting_->setEnabled(true);
    });
}

FrontEnd::~FrontEnd() = default;

bool FrontEnd::listen(const QHostAddress& address, quint16 port) {
    if (!server_.listen(address, port))
        return false;
    // QTcpServer binds and listens; the accepting is ours. Qt takes a failed
    // accept for a passing one when the error before it was (the last
    // accept of a burst ends in EAGAIN), and leaves its notifier on: at the
    // descriptor limit the waiting client then wakes it at once, for ever.
    server_.pauseAccepting();
    waiting_ = std::make_unique<QSocketNotifier>(server_.socketDescriptor(), QSocketNotifier::Read);
    connect(waiting_.get(), &QSocketNotifier::activated, this, &FrontEnd::acceptWaiting);
    return true;
}

void FrontEnd::acceptWaiting() {
    // A few at a time, so a crowd at the door does not hold up the bus.
    for (int i = 0; i < kAcceptBurst; ++i) {
        const int fd = ::accept4(int(server_.socketDescriptor()), nullptr, nullptr,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) // gone before it was taken
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // EMFILE, ENFILE, ENOBUFS, ENOMEM: the client stays in the listen
            // queue, the socket readable, and another try now fails the same.
            pauseAccepting(qt_error_string(error));
            return;
        }
        pauseSaid_ = false;
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        take(socket);
    }
}

void FrontEnd::pauseAccepting(const QString& why) {
    waiting_->setEnabled(false);
    resume_->setEnabled(true);
    if (!pauseSaid_) {
        pauseSaid_ = true;
        emit acceptPaused(why);
    }
}

void FrontEnd::take(QTcpSocket* socket) {
    if (clients_ >= maxClients_) {
        emit rejected(peerOf(*socket),
                      QStringLiteral("%1 clients are connected already, the most taken: closed")
                          .arg(clients_));
        socket->abort();
        socket->deleteLater();
        return;
    }
    BusConnection* c = connection(socket, gate_);
    c->setParent(this);
    c->closeWhenIdle(*time_, idleMs_);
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
