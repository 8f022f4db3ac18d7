// The bus shared as a raw RTU line over TCP: velkor-console (tcp://HOST:PORT)
// and velkor-cli (-p tcp://HOST:PORT) talk to the modules through it as
// through a serial-to-network adapter, while the bus owner keeps polling.
//
// A client's bytes are cut into RTU requests by their function, each is
// queued on the bus, and the module's reply goes back byte for byte, normal
// or exception. Where the module gave no reply nothing goes back, and the
// client times out as it would on the line. What the client sees differs
// from the line only in timing: its requests wait their turn between polls.
#pragma once

#include "frontend.h"

#include <QByteArray>
#include <QString>

namespace RtuRequests {

enum class Take {
    Frame,    // frame holds the first request, CRC checked, taken off the buffer
    NeedMore, // the first request is not all there yet
    Bad,      // the buffer does not start with a request: why says what is wrong
};
// A request is station, function, then by function: 0x03 and 0x06 six more
// bytes (address, count or value, CRC); 0x10 address, count, a byte count
// (its seventh byte), that many value bytes and the CRC.
Take take(QByteArray& buffer, QByteArray& frame, QString& why);

} // namespace RtuRequests

class ShareServer : public FrontEnd {
    Q_OBJECT
public:
    using FrontEnd::FrontEnd;

protected:
    BusConnection* connection(QTcpSocket* socket, BusGate& gate) override;
};
