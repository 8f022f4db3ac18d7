// What a scanner reads off a sheet of labels: the sheet's first page
// rendered by pdftoppm, each label cut out and read by zbarimg (poppler-utils
// and zbar-tools, from scripts/setup-deps). Header only: the tests that use
// it link Qt Gui for QImage.
#pragma once

#include "labelsheet.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace LabelCodes {

constexpr int kRenderDpi = 200;

// The tools the reading needs that are not installed, by name.
inline QStringList missingTools() {
    QStringList missing;
    for (const char* name : {"pdftoppm", "zbarimg", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            missing << QString::fromLatin1(name);
    }
    return missing;
}

inline QByteArray output(const char* program, const QStringList& args) {
    QProcess p;
    p.start(QStandardPaths::findExecutable(QString::fromLatin1(program)), args);
    return p.waitForFinished(60'000) ? p.readAllStandardOutput() : QByteArray();
}

// The sheet's text as pdftotext finds it.
inline QByteArray text(const QString& pdf) {
    return output("pdftotext", {pdf, QStringLiteral("-")});
}

// The QR codes' texts on each label of the first page, in order across then
// down: an empty list for a label without a code. workDir holds the images.
inline QList<QList<QByteArray>> firstPage(const QString& pdf, const QString& workDir) {
    const QDir dir(workDir);
    output("pdftoppm", {QStringLiteral("-r"), QString::number(kRenderDpi), QStringLiteral("-png"),
                        QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"),
                        pdf, dir.filePath(QStringLiteral("sheet"))});
    const QImage page(dir.filePath(QStringLiteral("sheet.png")));
    QList<QList<QByteArray>> labels;
    if (page.isNull())
        return labels;
    const double px = kRenderDpi / 25.4;
    const QString png = dir.filePath(QStringLiteral("label.png"));
    for (int at = 0; at < kLabelsPerPage; ++at) {
        const QRectF cell((at % kLabelColumns) * kLabelWidthMm * px,
                          (kSheetTopMm + (at / kLabelColumns) * kLabelHeightMm) * px,
                          kLabelWidthMm * px, kLabelHeightMm * px);
        QList<QByteArray> codes;
        if (page.copy(cell.toRect()).save(png)) {
            for (const QByteArray& line :
                 output("zbarimg",
                        {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                         QStringLiteral("-Sdisable"), QStringLiteral("-Sqrcode.enable"), png})
                     .split('\n')) {
                if (!line.isEmpty())
                    codes << line;
            }
        }
        labels << codes;
    }
    return labels;
}

} // namespace LabelCodes
