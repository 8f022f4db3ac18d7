// How the monitor log shows frames: the window's engine and every dialog
// that borrows the line write them alike, "发送: " then the hex on the next
// line, in the window's language.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class ModbusClient;

namespace FrameLog {

QString sent(const QByteArray& frame);
// Stray bytes before a reply taken.
QString noise(const QByteArray& bytes);
QString received(const QByteArray& reply);
// Bytes that answer no request under way: a reply that came after its
// request was given up on, or another request's. Decoded for no one.
QString late(const QByteArray& bytes);

// Logs client's requests, the noise before its replies, the replies it
// takes (normal or exception) and the late bytes it drops, through monitor, for as long as context
// lives. Connected first, a reply is logged before its owner acts on it and
// sends the next request.
void follow(ModbusClient& client, QObject* context, std::function<void(const QString&)> monitor);

} // namespace FrameLog
