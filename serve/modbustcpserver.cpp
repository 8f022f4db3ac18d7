#include "modbustcpserver.h"

#include "framecodec.h"
#include "gateway.h"
#include "modbus.h"

#include <QTcpSocket>

namespace Mbap {

Take take(QByteArray& buffer, Frame& frame) {
    if (buffer.size() < 6)
        return Take::NeedMore;
    const int length = Modbus::wordAt(buffer, 4);
    if (Modbus::wordAt(buffer, 2) != 0 || length < kMinLength || length > kMaxLength)
        return Take::Bad;
    const int total = 6 + length;
    if (buffer.size() < total)
        return Take::NeedMore;
    frame.transaction = Modbus::wordAt(buffer, 0);
    frame.unit = quint8(buffer[6]);
    frame.pdu = buffer.mid(kHeaderLength, total - kHeaderLength);
    buffer.remove(0, total);
    return Take::Frame;
}

QByteArray frame(quint16 transaction, quint8 unit, const QByteArray& pdu) {
    QByteArray bytes;
    FrameCodec::AppendWord(bytes, transaction);
    FrameCodec::AppendWord(bytes, 0);
    FrameCodec::AppendWord(bytes, quint16(1 + pdu.size()));
    bytes.append(char(unit));
    bytes.append(pdu);
    return bytes;
}

} // namespace Mbap

namespace {

class ModbusTcpConnection final : public BusConnection {
public:
    ModbusTcpConnection(QTcpSocket* socket, BusGate& gate, const ModbusTcpServer& server)
        : BusConnection(socket, gate), server_(server) {}

protected:
    Step take(QByteArray& buffer) override {
        Mbap::Frame f;
        switch (Mbap::take(buffer, f)) {
        case Mbap::Take::NeedMore:
            return Step::NeedMore;
        case Mbap::Take::Bad:
            emit rejected(QStringLiteral("not a Modbus TCP header: %1")
                              .arg(FrameCodec::GetHEXString(buffer.left(Mbap::kHeaderLength))));
            return Step::Close;
        case Mbap::Take::Frame:
            break;
        }
        const quint8 function = quint8(f.pdu[0]);
        const auto request = Gateway::request(f.unit, f.pdu, server_.mayWrite(peerAddress()));
        if (const quint8* code = std::get_if<quint8>(&request)) {
            send(Mbap::frame(f.transaction, f.unit, Gateway::exceptionPdu(function, *code)));
            return Step::Took;
        }
        // Answers go back as they come: the bus carries one request at a
        // time and a client's in the order sent, and each carries its
        // transaction id anyway.
        submit(std::get<ModbusRequest>(request), [this, f, function](const ModbusResult& result) {
            send(Mbap::frame(f.transaction, f.unit, Gateway::replyPdu(function, result)));
        });
        return Step::Took;
    }

private:
    const ModbusTcpServer& server_;
};

} // namespace

BusConnection* ModbusTcpServer::connection(QTcpSocket* socket, BusGate& gate) {
    return new ModbusTcpConnection(socket, gate, *this);
}
