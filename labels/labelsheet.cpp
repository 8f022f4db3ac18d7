/*
 * Lays report rows out as labels in a PDF and words what stands on them. writeLabelSheet checks
 * its arguments, then walks the modules over the grid of positions and has drawLabel paint each
 * inside its own cell. The pages go through a QSaveFile, so a failure before the commit leaves
 * whatever was at the path as it was.
 */
#include "labelsheet.h"

#include "labelpainting.h"
#include "modulecodes.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

using namespace LabelPainting;

namespace {

// Kept clear inside each label, as the printer and the cut are not exact.
constexpr double kPadXMm = 4.0;
constexpr double kPadYMm = 3.0;
// The QR code's square at the right, and the gap between it and the text.
constexpr double kCodeMm = 27.0;
constexpr double kCodeGapMm = 2.0;
// The three lines, top to bottom: their heights and their fonts' pixel sizes.
constexpr double kStationLineMm = 15.0;
// The padding leaves 31 of a label's 37 mm, and the three lines take 15 + 9 + 5 = 29 of them:
// together they can grow by 2 mm at most.
constexpr double kStationFontMm = 9.0;
constexpr double kTagLineMm = 9.0;
constexpr double kTagFontMm = 4.5;
constexpr double kDateLineMm = 5.0;
constexpr double kDateFontMm = 3.5;

// The station's font, smaller as far as the text needs to fit width.
QFont fitted(const QString& text, double width, const QPaintDevice* device) {
    // Cut by a tenth at a time in whole pixels: 106, 95, 85 and so on to 54, then 48. There it
    // stops, just under the tag's 53, whether the text fits or not.
    QFont font = sized(kStationFontMm, true);
    while (font.pixelSize() > px(kTagFontMm) &&
           QFontMetricsF(font, device).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() * 9 / 10);
    return font;
}

void drawLabel(QPainter& painter, const QRectF& cell, const Commission::ReportRow& row) {
    const QRectF inner = cell.adjusted(px(kPadXMm), px(kPadYMm), -px(kPadXMm), -px(kPadYMm));
    const QRectF code(inner.right() - px(kCodeMm), inner.center().y() - px(kCodeMm) / 2,
                      px(kCodeMm), px(kCodeMm));
    drawQrCode(painter, code, labelCode(row));

    const double textWidth = inner.width() - px(kCodeMm + kCodeGapMm);
    QRectF line(inner.left(), inner.top(), textWidth, px(kStationLineMm));
    const QString station = labelStationText(row.station);
    painter.setFont(fitted(station, textWidth, painter.device()));
    painter.drawText(line, Qt::AlignCenter, station);

    // Moved by the old height first, then given its own: the other way round the tag would start 9
    // mm down instead of 15.
    line.translate(0, line.height());
    line.setHeight(px(kTagLineMm));
    const QFont tagFont = sized(kTagFontMm);
    painter.setFont(tagFont);
    // simplified() turns line breaks in a tag into spaces, so it keeps to its one line. What is
    // elided here is still whole in the QR code.
    painter.drawText(line, Qt::AlignCenter,
                     QFontMetricsF(tagFont, painter.device())
                         .elidedText(row.tag.simplified(), Qt::ElideRight, textWidth));

    line.translate(0, line.height());
    line.setHeight(px(kDateLineMm));
    painter.setFont(sized(kDateFontMm));
    // The day the module was commissioned, as its report row says, in the
    // offset the row was written in: not the day the sheet is printed.
    if (row.time.isValid())
        painter.drawText(line, Qt::AlignCenter, row.time.date().toString(Qt::ISODate));
}

} // namespace

QString labelStationText(int station) {
    return QStringLiteral("站号 %1").arg(station);
}

QByteArray labelCode(const Commission::ReportRow& row) {
    QJsonObject code{{QStringLiteral("station"), row.station}, {QStringLiteral("tag"), row.tag}};
    // Left out when unknown, so that a reader can tell no ID from an ID of 0.
    if (row.randomId)
        code[QStringLiteral("randomId")] = *row.randomId;
    if (row.line) {
        code[QStringLiteral("baud")] = row.line->rate;
        code[QStringLiteral("parity")] = ModuleCodes::parityName(row.line->parityIndex);
        code[QStringLiteral("stopBits")] = ModuleCodes::stopBitsName(row.line->stopIndex);
    }
    return QJsonDocument(code).toJson(QJsonDocument::Compact);
}

bool writeLabelSheet(const QString& path, const QList<Commission::ReportRow>& modules, int first,
                     QString* error) {
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (modules.isEmpty())
        return fail(QStringLiteral("no modules to label"));
    if (first < 1 || first > kLabelsPerPage)
        return fail(QStringLiteral("no label %1 on a sheet of %2").arg(first).arg(kLabelsPerPage));
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(QStringLiteral("labels are drawn in a QGuiApplication only"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    {
        // The scope destroys painter and writer before the commit: the writer holds a pointer to
        // file and must be done with it by then.
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Module labels"));
        writer.setCreator(QStringLiteral("velkor"));
        QPainter painter;
        if (!beginA4(writer, painter))
            return fail(QStringLiteral("the PDF could not be started"));
        for (qsizetype i = 0; i < modules.size(); ++i) {
            const qsizetype at = i + first - 1; // counting the labels used before
            // With first 23, three modules get 22 and 23, then 0 on a new page. The test of i
            // keeps a sheet begun at label 1 from opening with a blank page, as beginA4 has
            // already started one.
            const qsizetype onPage = at % kLabelsPerPage;
            if (i > 0 && onPage == 0)
                writer.newPage();
            // Position 22 is column 1, row 7: its corner lies 70 mm across and 0.5 + 7 * 37 =
            // 259.5 mm down.
            const QRectF cell(px(double(onPage % kLabelColumns) * kLabelWidthMm),
                              px(kSheetTopMm + double(onPage / kLabelColumns) * kLabelHeightMm),
                              px(kLabelWidthMm), px(kLabelHeightMm));
            drawLabel(painter, cell, modules[i]);
        }
        if (!painter.end())
            return fail(QStringLiteral("the PDF could not be finished"));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
