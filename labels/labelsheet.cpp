/*
 * Lays labels out on A4 pages and paints them into a PDF. writeLabelSheet turns a label's index
 * into a cell on a page, and drawLabel stacks the lines of text inside that cell. Sizes stay in
 * millimetres until px converts them, which is right only while the writer's resolution is kDpi.
 * Output goes through a QSaveFile, so a failure on the way leaves an existing file as it was.
 */
#include "labelsheet.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

constexpr int kDpi = 300;

// The sheet in millimetres: labels 70 x 37 mm edge to edge, the 1 mm left
// over split above and below.
constexpr double kLabelWidthMm = 70.0;
constexpr double kLabelHeightMm = 37.0;
// (297 - 8 * 37) / 2 = 0.5 mm above the first row.
constexpr double kTopMm = (297.0 - kLabelRows * kLabelHeightMm) / 2;
// Kept clear inside each label, as the printer and the cut are not exact.
constexpr double kPadXMm = 4.0;
constexpr double kPadYMm = 3.0;
// The three lines, top to bottom: their heights and their fonts' pixel sizes.
constexpr double kStationLineMm = 15.0;
constexpr double kStationFontMm = 11.0;
constexpr double kTagLineMm = 9.0;
constexpr double kTagFontMm = 5.0;
// The line heights add up to 15 + 9 + 5 = 29 mm and must stay within the 31 mm that the padding
// leaves of a label.
constexpr double kDateLineMm = 5.0;
constexpr double kDateFontMm = 3.5;

double px(double mm) {
    return mm * kDpi / 25.4;
}

QFont sized(double mm, bool bold = false) {
    QFont font;
    font.setPixelSize(qRound(px(mm)));
    font.setBold(bold);
    return font;
}

// The station's font, smaller as far as the text needs to fit width.
QFont fitted(const QString& text, double width, const QPaintDevice* device) {
    // Each step takes off a tenth in whole pixels: 130, 117, 105 and so on, at the latest to 54,
    // the first size below the tag's 59. Text still too wide there keeps that size.
    QFont font = sized(kStationFontMm, true);
    while (font.pixelSize() > px(kTagFontMm) &&
           QFontMetricsF(font, device).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() * 9 / 10);
    return font;
}

void drawLabel(QPainter& painter, const QRectF& cell, const Label& label,
               const QString& stationWord) {
    const QRectF inner = cell.adjusted(px(kPadXMm), px(kPadYMm), -px(kPadXMm), -px(kPadYMm));
    QRectF line(inner.left(), inner.top(), inner.width(), px(kStationLineMm));
    const QString station = stationWord + u' ' + QString::number(label.station);
    painter.setFont(fitted(station, inner.width(), painter.device()));
    painter.drawText(line, Qt::AlignCenter, station);

    line.translate(0, line.height());
    line.setHeight(px(kTagLineMm));
    const QFont tagFont = sized(kTagFontMm);
    painter.setFont(tagFont);
    // simplified turns line breaks into spaces, so a tag stays on its one line.
    painter.drawText(line, Qt::AlignCenter,
                     QFontMetricsF(tagFont, painter.device())
                         .elidedText(label.tag.simplified(), Qt::ElideRight, inner.width()));

    line.translate(0, line.height());
    line.setHeight(px(kDateLineMm));
    painter.setFont(sized(kDateFontMm));
    if (label.date.isValid())
        painter.drawText(line, Qt::AlignCenter, label.date.toString(Qt::ISODate));
}

} // namespace

bool writeLabelSheet(const QString& path, const QList<Label>& labels, const QString& stationWord,
                     QString* error) {
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    };
    if (labels.isEmpty())
        return fail(QStringLiteral("no modules to label"));
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(QStringLiteral("labels are drawn in a QGuiApplication only"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    {
        // The writer and painter end with this block, before commit puts the file in place.
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Module labels"));
        writer.setCreator(QStringLiteral("velkor"));
        writer.setResolution(kDpi);
        // Without margins the painter's origin is the paper's corner, which the cell positions
        // count from.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        QPainter painter;
        if (!painter.begin(&writer))
            return fail(QStringLiteral("the PDF could not be started"));
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const qsizetype onPage = i % kLabelsPerPage;
            if (i > 0 && onPage == 0)
                writer.newPage();
            // Label index 34 is onPage 10 of the second page: column 10 % 3 = 1, row 10 / 3 = 3,
            // so 70 mm from the left and 111.5 mm down.
            const QRectF cell(px(double(onPage % kLabelColumns) * kLabelWidthMm),
                              px(kTopMm + double(onPage / kLabelColumns) * kLabelHeightMm),
                              px(kLabelWidthMm), px(kLabelHeightMm));
            drawLabel(painter, cell, labels[i], stationWord);
        }
        if (!painter.end())
            return fail(QStringLiteral("the PDF could not be finished"));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
