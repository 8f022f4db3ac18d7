#include "labelpainting.h"

#include "qrcode.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace LabelPainting {

namespace {

// Light modules around the code, as readers need to find it. The standard
// asks for four; the label's own white margin adds to these.
constexpr int kQuietModules = 2;

} // namespace

QFont sized(double mm, bool bold) {
    QFont font;
    font.setPixelSize(qRound(px(mm)));
    font.setBold(bold);
    return font;
}

bool beginA4(QPdfWriter& writer, QPainter& painter) {
    writer.setResolution(kDpi);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    return painter.begin(&writer);
}

void drawQrCode(QPainter& painter, const QRectF& square, const QByteArray& text) {
    const std::optional<QrCode> code = encodeQr(text);
    if (!code)
        return;
    const double module = square.width() / (code->size + 2 * kQuietModules);
    const QPointF origin = square.topLeft() + QPointF(module, module) * kQuietModules;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // A rectangle for each run of dark modules in a row, a hair taller
    // than the row: rows rendered edge to edge leave no light seams.
    for (int y = 0; y < code->size; ++y) {
        for (int x = 0; x < code->size;) {
            if (!code->at(x, y)) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < code->size && code->at(x, y))
                ++x;
            painter.drawRect(QRectF(origin.x() + from * module, origin.y() + y * module,
                                    (x - from) * module, module * 1.02));
        }
    }
    painter.restore();
}

} // namespace LabelPainting
