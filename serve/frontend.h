// What the bus's TCP front ends (Modbus TCP, the shared RTU line) have in
// common: a listening socket, any number of clients, and for each client a
// connection that cuts its bytes into requests, queues them on the bus and
// writes the answers back.
//
// A client is read only while it has fewer than kMaxWaiting requests
// waiting for the bus and fewer than kMaxUnsent bytes of answers it has not
// taken: one that sends faster than the bus answers, or never reads, is held
// back by TCP's own flow control instead of filling memory.
#pragma once

#include "busgate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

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

    QTcpSocket* socket_; // a child
    BusGate& gate_;
    const int requester_;
    QString peer_;
    QByteArray buffer_;
    int waiting_ = 0;
    bool pumping_ = false;
    bool closed_ = false;
};

class FrontEnd : public QObject {
    Q_OBJECT
public:
    explicit FrontEnd(BusGate& gate, QObject* parent = nullptr);

    // false when the address cannot be had (in use, not this host's):
    // errorString says why.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    // The port listened on (the one chosen when 0 was asked for).
    quint16 serverPort() const { return server_.serverPort(); }
    int clientCount() const { return clients_; }
    // Writes (0x06, 0x10) are refused with exception 0x01, illegal function,
    // as the module refuses what it does not take, without touching the bus.
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }

signals:
    void clientConnected(const QString& peer);
    void clientDisconnected(const QString& peer);
    void rejected(const QString& peer, const QString& why);

protected:
    // A connection for a client that has just come.
    virtual BusConnection* connection(QTcpSocket* socket, BusGate& gate) = 0;

private:
    void onNewConnection();

    BusGate& gate_;
    QTcpServer server_;
    int clients_ = 0;
    bool readOnly_ = false;
};
