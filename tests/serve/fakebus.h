// A bus owner stand-in for the front ends: it records what is submitted and
// forgotten, and answers when the test says (or at once, or on the next turn
// of the event loop, like a module would).
#pragma once

#include "busgate.h"
#include "framecodec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(text); // spaces are skipped
}

inline QByteArray withCrc(const char* text) {
    return FrameCodec::WithCRC(hex(text));
}

// What a module answers to request: the registers read (values), or the
// echo of a write.
inline ModbusResult moduleReply(const ModbusRequest& request, const QList<quint16>& values = {}) {
    ModbusResult r;
    r.status = ModbusResult::Status::Ok;
    r.station = request.station;
    if (request.function == ModbusRequest::kReadHolding) {
        QByteArray reply(1, char(request.station));
        reply.append(char(request.function));
        reply.append(char(2 * values.size()));
        for (const quint16 v : values)
            FrameCodec::AppendWord(reply, v);
        r.registers = values;
        r.reply = FrameCodec::WithCRC(reply);
    } else {
        r.reply = FrameCodec::WithCRC(request.frame().left(6));
    }
    return r;
}

inline ModbusResult failure(ModbusResult::Status status, quint8 exceptionCode = 0,
                            const QByteArray& reply = {}) {
    ModbusResult r;
    r.status = status;
    r.exceptionCode = exceptionCode;
    r.reply = reply;
    return r;
}

class FakeBus {
public:
    struct Submitted {
        quint64 ticket = 0;
        int requester = 0;
        ModbusRequest request;
    };

    FakeBus()
        : gate({[this](int requester, const ModbusRequest& request) {
                    const quint64 ticket = nextTicket_++;
                    submitted.append({ticket, requester, request});
                    if (answerAtOnce)
                        gate.answered(ticket, answerAtOnce(request));
                    else if (module)
                        QTimer::singleShot(0, &gate, [this, ticket, request] {
                            gate.answered(ticket, module(request));
                        });
                    return ticket;
                },
                [this](int requester) { forgotten.append(requester); }}) {}

    void answer(int index, const ModbusResult& result) {
        gate.answered(submitted.at(index).ticket, result);
    }

    BusGate gate;
    QList<Submitted> submitted;
    QList<int> forgotten;
    // Answers each request inside submit, before its ticket is returned, as
    // the bus owner does when the port is not open.
    std::function<ModbusResult(const ModbusRequest&)> answerAtOnce;
    // Answers each request on the next turn of the event loop.
    std::function<ModbusResult(const ModbusRequest&)> module;

private:
    quint64 nextTicket_ = 1;
};

// A client on a loopback socket from the address from (127.0.0.2 is this
// machine too, but not 127.0.0.1), keeping every byte it is sent.
struct LoopbackClient {
    explicit LoopbackClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    QTcpSocket socket;
    QByteArray got;
};
