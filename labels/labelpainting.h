// What the label sheet and the module's certificate draw alike: A4 pages
// at 300 dpi without margins, sizes in millimetres, the QR code.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QRectF>

class QPainter;
class QPdfWriter;

namespace LabelPainting {

constexpr int kDpi = 300;

inline double px(double mm) {
    return mm * kDpi / 25.4;
}

// The default family at a height of mm.
QFont sized(double mm, bool bold = false);
// Sets writer to A4 portrait at kDpi without margins and begins painter on it.
bool beginA4(QPdfWriter& writer, QPainter& painter);
// text's QR code filling the square square, quiet zone included; nothing
// where it has no code.
void drawQrCode(QPainter& painter, const QRectF& square, const QByteArray& text);

} // namespace LabelPainting
