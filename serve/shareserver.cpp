/*
 * Cuts a client's byte stream into checked Modbus RTU requests and has the bus answer them.
 * RtuRequests::take only recognises a frame and removes it from the buffer; ShareConnection::take
 * turns that frame into a ModbusRequest, answers a refused write itself and submits the rest.
 * Before it reports Took, the buffer has been shortened or emptied, so the same bytes are not
 * looked at twice.
 */
#include "shareserver.h"

#include "framecodec.h"
#include "gateway.h"
#include "modbus.h"
#include "modbusframing.h"

namespace RtuRequests {

Take take(QByteArray& buffer, QByteArray& frame, QString& why) {
    if (buffer.size() < 2)
        return Take::NeedMore;
    // The station byte is skipped because a PDU starts at the function. A negative length means an
    // unknown function, 0 that the length cannot be told yet.
    const int pdu = ModbusFraming::requestPduLength(QByteArrayView(buffer).sliced(1));
    if (pdu < 0) {
        why = QStringLiteral("function %1 is not one the module has").arg(quint8(buffer[1]));
        return Take::Bad;
    }
    // A 0x03 request has a PDU of 5 bytes, so 8 in all; a 0x10 request for two registers has 6 + 4
    // = 10, so 13.
    const int total = 1 + pdu + 2; // station, PDU, CRC
    if (pdu == 0 || buffer.size() < total)
        return Take::NeedMore;
    if (!FrameCodec::CheckCRC(buffer, qint16(total))) {
        why = QStringLiteral("bad CRC: %1").arg(FrameCodec::GetHEXString(buffer.left(total)));
        return Take::Bad;
    }
    frame = buffer.left(total);
    buffer.remove(0, total);
    return Take::Frame;
}

} // namespace RtuRequests

namespace {

class ShareConnection final : public BusConnection {
public:
    ShareConnection(QTcpSocket* socket, BusGate& gate, const ShareServer& server)
        : BusConnection(socket, gate), server_(server) {}

protected:
    Step take(QByteArray& buffer) override {
        QByteArray frame;
        QString why;
        switch (RtuRequests::take(buffer, frame, why)) {
        case RtuRequests::Take::NeedMore:
            return Step::NeedMore;
        case RtuRequests::Take::Bad:
            // Where the request ends cannot be told any more. A module would
            // not answer what it could not read either: the client's
            // time-out and retry put it right.
            emit rejected(QStringLiteral("%1; %2 bytes dropped").arg(why).arg(buffer.size()));
            buffer.clear();
            return Step::Took;
        case RtuRequests::Take::Frame:
            break;
        }
        // The frame is already off the buffer, so a rejection here costs this request alone and
        // the bytes behind it are kept.
        const std::optional<ModbusRequest> request = ModbusRequest::fromFrame(frame);
        if (!request) {
            emit rejected(QStringLiteral("byte count and register count disagree: %1")
                              .arg(FrameCodec::GetHEXString(frame)));
            return Step::Took;
        }
        if (Gateway::refusedWrite(request->station, request->function,
                                  server_.mayWrite(peerAddress()))) {
            QByteArray refusal(1, char(request->station));
            refusal.append(Gateway::exceptionPdu(request->function, Modbus::kIllegalFunction));
            send(FrameCodec::WithCRC(refusal));
            return Step::Took;
        }
        // A time-out or a bad reply sends nothing: the client must see silence, as on the line.
        submit(*request, [this](const ModbusResult& result) {
            using Status = ModbusResult::Status;
            if ((result.status == Status::Ok || result.status == Status::Exception) &&
                !result.reply.isEmpty())
                send(result.reply);
        });
        return Step::Took;
    }

private:
    const ShareServer& server_;
};

} // namespace

BusConnection* ShareServer::connection(QTcpSocket* socket, BusGate& gate) {
    return new ShareConnection(socket, gate, *this);
}
