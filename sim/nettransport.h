// velkor-sim's network port, in place of the pseudo-terminal: 127.0.0.1
// only, one client at a time, either raw TCP (a device server whose serial
// side is set by its own configuration), Telnet with RFC 2217's
// COM-PORT-OPTION (the client sets the serial side), or Modbus TCP (a
// gateway in front of the bus: each request goes onto the bus as an RTU
// frame, and the reply comes back in the request's transaction).
#pragma once

#include "linesettings.h"
#include "mbap.h"
#include "simtransport.h"
#include "telnetstream.h"

#include <QTcpServer>
#include <QTimer>

#include <optional>

class QTcpSocket;

class NetTransport : public SimTransport {
    Q_OBJECT
public:
    enum class Protocol { Raw, Rfc2217, ModbusTcp };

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
    // Modbus TCP: the requests among the client's bytes onto the bus, and
    // the reply, once whole, back to the client.
    void takeRequests(const QByteArray& bytes);
    void putReply(const QByteArray& bytes);
    void noResponse();
    void forwardNext();

    Protocol protocol_;
    ComPort start_;
    ComPort com_;
    QTcpServer server_;
    QTimer settle_; // a newcomer waits this long while a client is connected
    QTcpSocket* client_ = nullptr;
    QString clientName_;
    std::optional<TelnetStream> telnet_;
    QByteArray in_;
    // Modbus TCP: the client's bytes not yet a whole frame, the requests
    // waiting for the bus, the one on it, and what came of its reply so far.
    struct Pending {
        quint16 transaction = 0;
        quint8 unit = 0;
        quint8 function = 0;
        int count = 0;
    };
    QByteArray mbapIn_;
    QList<Mbap::Frame> queued_;
    std::optional<Pending> pending_;
    QByteArray reply_;
    // How long the request waits for its reply before the gateway says that
    // the station did not respond.
    QTimer gatewayWait_;
};
