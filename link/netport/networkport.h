// One port of a serial device server, reached over TCP. With RFC 2217 the
// line settings and modem lines go to the server as Telnet COM-PORT-OPTION
// commands; raw TCP carries the bytes alone, and the server's own line
// settings apply. Results are the port layer's: a PortResult, or a count.
#pragma once

#include "networkline.h"
#include "portdirectory.h"
#include "telnetstream.h"

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>

#include <optional>

class NetworkPort : public NetworkLine {
public:
    // The longest an open waits for the connection; the GUI thread waits
    // with it, so it stays short.
    static constexpr int kConnectTimeoutMs = 2000;
    // What the socket may hold of the server's bytes before the system holds
    // the rest (and TCP slows the server down): a server sending without end
    // cannot grow the program's memory.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    // A server that leaves this much of what is sent to it unread (RFC 2217
    // answers, requests) is lost: it is not reading, and waiting for it
    // would only grow the queue.
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024;

    explicit NetworkPort(const NetworkAddress& address);

    // PortOpenFailed when the server refuses, cannot be reached, or does not
    // answer in time; nothing stays connected then.
    int open() override;
    // Why the last open failed: refused, timed out, unknown host ...
    QAbstractSocket::SocketError openError() const { return openError_; }
    QString openErrorText() const override;
    int setLine(qint32 rate, QSerialPort::DataBits dataBits, QSerialPort::Parity parity,
                QSerialPort::StopBits stopBits) override;
    int setFlowControl(QSerialPort::FlowControl flow) override;
    int setDtr(bool on) override;
    int setRts(bool on) override;
    // The rate last set, whether or not the server applies it; 0 before.
    qint32 baudRate() const override { return baud_; }
    int write(const char* buf, int len, qint32 timeoutMs) override;
    int read(char* buf, int len) override;
    void setArrival(std::function<void()> arrived) override;

private:
    bool connected() const;
    // Takes in what the socket has without waiting, for callers that run no
    // event loop (and noticing a peer that hung up).
    void pump();
    // Sends a command or an answer at once, without waiting for it to go.
    int send(const QByteArray& bytes);
    int control(quint8 value);
    // Whether the server left more than kMaxUnsentBytes unread; it is then
    // disconnected.
    bool overfull();

    NetworkAddress address_;
    QTcpSocket socket_;
    std::optional<TelnetStream> telnet_; // RFC 2217 only
    qint32 baud_ = 0;
    QList<QMetaObject::Connection> arrival_;
    QAbstractSocket::SocketError openError_ = QAbstractSocket::UnknownSocketError;
};

// The plugin: makes network ports for the port layer.
class NetworkPortPlugin : public QObject, public NetworkLineFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID NetworkLineFactory_iid)
    Q_INTERFACES(NetworkLineFactory)
public:
    NetworkLine* create(const NetworkAddress& address) override { return new NetworkPort(address); }
};
