// Frames as the simulator tests write them: hex text, with or without the
// CRC added, and bytes back as spaced hex for readable failures.
#pragma once

#include "framecodec.h"

#include <QByteArray>
#include <QString>

inline QByteArray hex(const QString& text) {
    return QByteArray::fromHex(text.toLatin1());
}

inline QByteArray withCrc(const QString& text) {
    return FrameCodec::BuildFrame(text.simplified()).value_or(QByteArray());
}

inline QString spaced(const QByteArray& bytes) {
    return FrameCodec::GetHEXString(bytes);
}
