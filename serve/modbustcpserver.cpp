/*
 * Cuts each client's byte stream into Modbus TCP frames and turns each into a bus request. What
 * Gateway refuses is answered at once with an exception; the rest is submitted and answered from a
 * callback, under the request's own transaction and unit id.
 */
#include "modbustcpserver.h"

#include "framecodec.h"
#include "gateway.h"
#include "modbus.h"

#include <QTcpSocket>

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
            // Past a bad header nothing tells where the next frame starts, so the connection ends.
            return Step::Close;
        case Mbap::Take::Frame:
            break;
        }
        const quint8 function = quint8(f.pdu[0]);
        const auto request = Gateway::request(f.unit, f.pdu, server_.mayWrite(peerAddress()));
        // A quint8 is an exception code: such a request is not submitted.
        if (const quint8* code = std::get_if<quint8>(&request)) {
            send(Mbap::frame(f.transaction, f.unit, Gateway::exceptionPdu(function, *code)));
            return Step::Took;
        }
        // Answers go back as they come: the bus carries one request at a
        // time and a client's in the order sent, and each carries its
        // transaction id anyway.
        submit(std::get<ModbusRequest>(request), [this, f, function](const ModbusResult& result) {
            // f and function are copies, as take() may have returned before the result comes.
            send(Mbap::frame(f.transaction, f.unit, Gateway::replyPdu(function, result)));
        });
        return Step::Took;
    }

private:
    // A reference: the server must outlive its connections.
    const ModbusTcpServer& server_;
};

} // namespace

BusConnection* ModbusTcpServer::connection(QTcpSocket* socket, BusGate& gate) {
    return new ModbusTcpConnection(socket, gate, *this);
}
