// velkor-sim's network port, in place of the pseudo-terminal: 127.0.0.1
// only, one client at a time, either raw TCP (a device server whose serial
// side is set by its own configuration) or Telnet with RFC 2217's
// COM-PORT-OPTION (the client sets the serial side).
#pragma once

#include "linesettings.h"
#include "simtransport.h"
#include "telnetstream.h"

#include <QTcpServer>
#include <QTimer>

#include <optional>

class QTcpSocket;

class NetTransport : public SimTransport {
    Q_OBJECT
public:
    enum class Protocol { Raw, Rfc2217 };

    // start: the line every RFC 2217 client starts with, until it sets its own.
    NetTransport(Protocol protocol, const LineSettings& start, QObject* parent = nullptr);

    // Listens on 127.0.0.1:port, 0 for a port the system chooses; on failure
    // error says why.
    bool listen(quint16 port, QString* error);
    // Where it listens, e.g. "rfc2217://127.0.0.1:40123".
    QString url() const;

    QByteArray take() override;
    qsizetype put(const QByteArray& bytes) override;
    HeardLine line() const override;

private:
    // What an RFC 2217 client set, in the option's own codes.
    struct ComPort {
        quint32 rate = 9600;
        quint8 dataSize = 8;
        quint8 parity = 1;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
        quint8 stopSize = 1; // 1 one, 2 two, 3 one and a half
        quint8 outboundFlow = 1;
        quint8 breakState = 6;
        quint8 dtr = 8;
        quint8 rts = 11;
        quint8 inboundFlow = 14;
    };

    void accept();
    void settle();
    void readClient();
    void dropClient(QTcpSocket* client);
    void comPortOption(const QByteArray& option);
    quint8* controlState(quint8 value, bool* asks);
    void send(const QByteArray& bytes);

    Protocol protocol_;
    ComPort start_;
    ComPort com_;
    QTcpServer server_;
    QTimer settle_; // a newcomer waits this long while a client is connected
    QTcpSocket* client_ = nullptr;
    QString clientName_;
    std::optional<TelnetStream> telnet_;
    QByteArray in_;
};
