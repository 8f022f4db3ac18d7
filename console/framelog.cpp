/*
 * Builds monitor log entries, a translated caption followed by the frame's bytes in hex, and hands
 * them to a callback as a ModbusClient emits its signals. The formatters keep no state, so they
 * also work without follow.
 */
#include "framelog.h"

#include "framecodec.h"
#include "modbusclient.h"

#include <QCoreApplication>

namespace FrameLog {

// The texts are the engine's own, in its translation context.
QString sent(const QByteArray& frame) {
    // The line break is part of the translation key: change it here alone and the lookup falls
    // back to this Chinese text.
    return QCoreApplication::translate("RequestEngine", "发送: \r\n") +
           FrameCodec::GetHEXString(frame);
}

QString noise(const QByteArray& bytes) {
    return QCoreApplication::translate("RequestEngine", "噪声: \r\n") +
           FrameCodec::GetHEXString(bytes);
}

QString late(const QByteArray& bytes) {
    return QCoreApplication::translate("RequestEngine", "迟到应答: \r\n") +
           FrameCodec::GetHEXString(bytes);
}

QString received(const QByteArray& reply) {
    return QCoreApplication::translate("RequestEngine", "接收: \r\n") +
           FrameCodec::GetHEXString(reply);
}

// Each call adds its own connections, so following one client twice logs every entry twice.
void follow(ModbusClient& client, QObject* context, std::function<void(const QString&)> monitor) {
    QObject::connect(&client, &ModbusClient::sent, context,
                     [monitor](const QByteArray& frame) { monitor(sent(frame)); });
    QObject::connect(&client, &ModbusClient::noise, context,
                     [monitor](const QByteArray& bytes) { monitor(noise(bytes)); });
    QObject::connect(&client, &ModbusClient::late, context,
                     [monitor](const QByteArray& bytes) { monitor(late(bytes)); });
    QObject::connect(&client, &ModbusClient::finished, context, [monitor](const ModbusResult& r) {
        // Other failures stay out even when they carry bytes; an empty reply would leave a bare
        // caption.
        if ((r.ok() || r.status == ModbusResult::Status::Exception) && !r.reply.isEmpty())
            monitor(received(r.reply));
    });
}

} // namespace FrameLog
