// What the bus's TCP front ends (Modbus TCP, the shared RTU line) have in
// common: a listening socket, any number of clients, and for each client a
// connection that cuts its bytes into requests, queues them on the bus and
// writes the answers back.
//
// A client is read only while it has fewer than kMaxWaiting requests
// waiting for the bus and fewer than kMaxUnsent bytes of answers it has not
// taken: one that sends faster than the bus answers, or never reads, is held
// back by TCP's own flow control instead of filling memory.
//
// Clients are few and known on a plant's network; what holds a socket
// without using it is let go: a client that sends nothing for the idle time
// (while no request of its own is at the bus) is closed, one beyond the
// most clients is closed as it comes, and when the process has no file
// descriptor left for another socket the server stops accepting for a while
// instead of being woken for the same waiting client over and over.
#pragma once

#include "busgate.h"
#include "writerule.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>

class LentTimer;
class QSocketNotifier;
class QTcpSocket;
class TimeBase;

class BusConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 16;
    static constexpr qint64 kMaxUnsent = 64 * 1024;

    // Takes socket over.
    BusConnection(QTcpSocket* socket, BusGate& gate, QObject* parent = nullptr);
    ~BusConnection() override;

    // "127.0.0.1:50422", for messages.
    QString peer() const { return peer_; }
    QHostAddress peerAddress() const { return peerAddress_; }

    // Closes the connection once the client has sent nothing for ms while
    // none of its requests was waiting for the bus; 0 never.
    void closeWhenIdle(TimeBase& time, int ms);

signals:
    // Bytes no client of this kind sends: dropped, or the connection closed.
    void rejected(const QString& why);
    // The client has gone; the connection deletes itself.
    void closed();

protected:
    enum class Step {
        Took,     // a request came off the front of the buffer
        NeedMore, // the buffer holds no whole request yet
        Close,    // the client is not one this server talks to
    };
    // Takes the first request off buffer and deals with it: submits it, or
    // answers it at once.
    virtual Step take(QByteArray& buffer) = 0;

    // Queues request on the bus for this client, to be tried once.
    void submit(ModbusRequest request, BusGate::Done done);
    void send(const QByteArray& bytes);

private:
    // Takes requests while the client may send more.
    void pump();
    void onDisconnected();
    void close();
    // The client did something: its idle time starts again.
    void busy();
    void onIdle();

    QTcpSocket* socket_; // a child
    BusGate& gate_;
    const int requester_;
    QString peer_;
    QHostAddress peerAddress_;
    LentTimer* idle_ = nullptr;
    QByteArray buffer_;
    int waiting_ = 0;
    bool pumping_ = false;
    bool closed_ = false;
};

class FrontEnd : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxClients = 32;
    static constexpr int kDefaultIdleMs = 60'000;
    // How long accepting stops when there is no descriptor for a client.
    static constexpr int kAcceptPauseMs = 1000;

    // Timers run on time, real time if none is given.
    explicit FrontEnd(BusGate& gate, QObject* parent = nullptr);
    FrontEnd(BusGate& gate, TimeBase& time, QObject* parent = nullptr);
    ~FrontEnd() override;

    // false when the address cannot be had (in use, not this host's):
    // errorString says why.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    // The port listened on (the one chosen when 0 was asked for).
    quint16 serverPort() const { return server_.serverPort(); }
    int clientCount() const { return clients_; }
    // Writes (0x06, 0x10) the rule does not allow are refused with exception
    // 0x01, illegal function, as the module refuses what it does not take,
    // without touching the bus.
    void setWriteRule(const WriteRule& rule) { writeRule_ = rule; }
    void setReadOnly(bool on) { writeRule_.setReadOnly(on); }
    bool mayWrite(const QHostAddress& peer) const { return writeRule_.allows(peer); }

    // Takes effect for clients that come after.
    void setMaxClients(int n) { maxClients_ = n; }
    void setIdleMs(int ms) { idleMs_ = ms; }

signals:
    void clientConnected(const QString& peer);
    void clientDisconnected(const QString& peer);
    void rejected(const QString& peer, const QString& why);
    // No client can be taken now (no file descriptor left): why, said once
    // until a client is taken again. Accepting goes on kAcceptPauseMs later.
    void acceptPaused(const QString& why);

protected:
    // A connection for a client that has just come.
    virtual BusConnection* connection(QTcpSocket* socket, BusGate& gate) = 0;

private:
    static constexpr int kAcceptBurst = 16;

    void acceptWaiting();
    void pauseAccepting(const QString& why);
    void take(QTcpSocket* socket);

    BusGate& gate_;
    TimeBase* time_;
    std::unique_ptr<TimeBase> ownTime_; // when none was given
    QTcpServer server_;
    std::unique_ptr<QSocketNotifier> waiting_; // clients to accept
    LentTimer* resume_;
    int clients_ = 0;
    int maxClients_ = kDefaultMaxClients;
    int idleMs_ = kDefaultIdleMs;
    bool pauseSaid_ = false;
    WriteRule writeRule_;
};
