/*
 * Writes one commissioned module's record twice under one base name: as JSON for programs and as a
 * one-page PDF certificate for people. write() runs the whole: baseName() makes a file name of
 * station and tag, toJson() builds the JSON, and drawCertificate() paints the page from the same
 * report row. The JSON is committed before the PDF is begun, so a failure in the second half
 * leaves a new JSON file without its certificate.
 */
#include "modulerecord.h"

#include "labelpainting.h"
#include "labelsheet.h"
#include "moduleregisters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

using namespace LabelPainting;
using namespace ModuleRegisters;

namespace ModuleRecord {

const QString kFormat = QStringLiteral("velkor-commissioning-record");

namespace {

// Read from the application object at each call, so name and version must be set before a record
// is written.
QString program() {
    return QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                       QCoreApplication::applicationVersion());
}

// Letters and digits of any script stay, so a Chinese tag remains readable; separators such as /
// and \, spaces and colons do not.
bool keptInName(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == u'-' || c == u'_' || c == u'.' || c == u'+';
}

// The certificate's page, in millimetres.
constexpr double kMarginMm = 20.0;
constexpr double kTitleMm = 8.0;
constexpr double kTextMm = 4.5;
constexpr double kRowMm = 8.0;
constexpr double kKeyColumnMm = 40.0;
constexpr double kCodeMm = 40.0;

// The line settings in the label's words: "19200 bit/s，奇校验，1 位停止位".
QString lineText(const RegisterMap& r) {
    // Indexed by the parity register's code. The bound below keeps a code of 3 or more from
    // reading past the table; such a code is shown as valueText words it.
    static const char16_t* const parities[] = {u"无校验", u"奇校验", u"偶校验"};
    const quint16 parity = r.value(kParity);
    return QStringLiteral("%1 bit/s，%2，%3 位停止位")
        .arg(ModuleConfig::valueText(kBaudIndex, r.value(kBaudIndex)),
             parity < 3 ? QString::fromUtf16(parities[parity])
                        : ModuleConfig::valueText(kParity, parity),
             ModuleConfig::valueText(kStopBits, r.value(kStopBits)));
}

// No reading gives an empty text, the error value its own words. Otherwise 235 becomes 23.5 and -5
// becomes -0.5, with a point whatever the locale.
QString temperatureText(const std::optional<qint16>& tenths) {
    if (!tenths)
        return QString();
    if (*tenths == kErrorValue)
        return QStringLiteral("传感器开路或短路");
    return QString::number(*tenths / 10.0, 'f', 1);
}

// y is the cursor down the page, in pixels, and each block moves it on by what it took. Nothing
// here starts a second page: with eight channels the table ends 196 mm down of 297, and rows added
// beyond the space left would run off the paper.
bool drawCertificate(QPdfWriter& writer, const Commission::ReportRow& row) {
    writer.setTitle(QStringLiteral("%1 %2").arg(labelStationText(row.station), row.tag));
    writer.setCreator(QStringLiteral("velkor"));
    QPainter painter;
    if (!beginA4(writer, painter))
        return false;
    const double left = px(kMarginMm);
    const double width = px(210.0 - 2 * kMarginMm);
    double y = px(kMarginMm);

    // The same content as on the module's label, so scanning either gives the same data.
    drawQrCode(painter, QRectF(left + width - px(kCodeMm), y, px(kCodeMm), px(kCodeMm)),
               labelCode(row));
    painter.setFont(sized(kTitleMm, true));
    painter.drawText(QRectF(left, y, width - px(kCodeMm), px(kTitleMm * 2)),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("模块调试记录"));
    // Counted from the code, not the title: at 40 mm against 16 it is the taller of the two, and
    // the fields below use the full width.
    y += px(kCodeMm + kRowMm);

    const QFont text = sized(kTextMm);
    const QFontMetricsF metrics(text, painter.device());
    painter.setFont(text);
    // Sets the font at each call, so a bold key does not carry over to the value beside it. Text
    // too long for w is elided, as a second line would run into the next row.
    const auto cell = [&](double x, double w, const QString& s, bool bold = false) {
        QFont font = text;
        font.setBold(bold);
        painter.setFont(font);
        painter.drawText(QRectF(x, y, w, px(kRowMm)), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(s, Qt::ElideRight, w));
    };
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("站号"), QString::number(row.station)},
        {QStringLiteral("标签"), row.tag},
        {QStringLiteral("随机 ID"), row.randomId ? QString::number(*row.randomId) : QString()},
        {QStringLiteral("通讯参数"), lineText(row.readBack)},
        {QStringLiteral("调试时间"), Commission::timeText(row.time)},
        {QStringLiteral("程序"), program()}};
    for (const auto& [key, value] : fields) {
        cell(left, px(kKeyColumnMm), key, true);
        cell(left + px(kKeyColumnMm), width - px(kKeyColumnMm), value);
        y += px(kRowMm);
    }
    y += px(kRowMm);

    // The channels: what was read back, and the one reading taken.
    const double column = width / 4;
    const QStringList heads{QStringLiteral("通道"), QStringLiteral("传感器类型"),
                            QStringLiteral("偏移 (°C)"), QStringLiteral("温度 (°C)")};
    for (int c = 0; c < heads.size(); ++c)
        cell(left + c * column, column, heads[c], true);
    y += px(kRowMm);
    painter.drawLine(QPointF(left, y), QPointF(left + width, y));
    // The registers of a kind follow one another by channel, so ch added to the first one's
    // address gives the channel's own. A register that was not read back leaves its cell empty
    // instead of showing a value it may not have.
    for (int ch = 0; ch < kChannels; ++ch) {
        const quint16 type = quint16(kSensorTypeCH1 + ch);
        const quint16 offset = quint16(kOffsetCH1 + ch);
        const QStringList cells{
            QStringLiteral("CH%1").arg(ch + 1),
            row.readBack.contains(type) ? ModuleConfig::valueText(type, row.readBack[type])
                                        : QString(),
            row.readBack.contains(offset) ? ModuleConfig::valueText(offset, row.readBack[offset])
                                          : QString(),
            temperatureText(row.tenths[size_t(ch)])};
        for (int c = 0; c < cells.size(); ++c)
            cell(left + c * column, c == 3 ? width - 3 * column : column, cells[c]);
        y += px(kRowMm);
    }
    return painter.end();
}

} // namespace

// At station 11 the tag "TT 101 / A" gives 11-TT_101_A. Tags that differ only in replaced
// characters share a name: "A/B" and "A B" both give 11-A_B.
QString baseName(quint8 station, const QString& tag) {
    QString name;
    for (const QChar c : tag.left(kMaxTagChars)) {
        // A replaced character is dropped when an underscore already stands before it, so the
        // three characters " / " leave one underscore. Underscores of the tag's own are run
        // together likewise.
        const QChar kept = keptInName(c) ? c : u'_';
        if (kept != u'_' || !name.endsWith(u'_'))
            name += kept;
    }
    // Dots and underscores go from both ends, in any mixture. A tag such as ".." leaves nothing,
    // and the station alone is then the name.
    while (name.startsWith(u'.') || name.startsWith(u'_'))
        name.remove(0, 1);
    while (name.endsWith(u'.') || name.endsWith(u'_'))
        name.chop(1);
    return name.isEmpty() ? QString::number(station)
                          : QStringLiteral("%1-%2").arg(station).arg(name);
}

QJsonObject toJson(const Commission::ReportRow& row) {
    QJsonObject record{{QStringLiteral("format"), kFormat},
                       {QStringLiteral("version"), kVersion},
                       {QStringLiteral("station"), row.station},
                       {QStringLiteral("tag"), row.tag},
                       {QStringLiteral("time"), Commission::timeText(row.time)},
                       {QStringLiteral("program"), program()},
                       {QStringLiteral("configuration"), ModuleConfig::toJson(row.readBack)}};
    if (row.randomId)
        record[QStringLiteral("randomId")] = *row.randomId;
    // One entry per channel, in order: the place in the array is the channel, so a missing reading
    // needs its null. The three cases stay apart by type: null, the string "error", or a number in
    // degrees.
    QJsonArray temperatures;
    for (const std::optional<qint16>& tenths : row.tenths) {
        if (!tenths)
            temperatures.append(QJsonValue::Null);
        else if (*tenths == kErrorValue)
            temperatures.append(QStringLiteral("error"));
        else
            temperatures.append(*tenths / 10.0);
    }
    record[QStringLiteral("temperatures")] = temperatures;
    record[QStringLiteral("warnings")] = QJsonArray::fromStringList(row.warnings);
    return record;
}

// Creates dir with its parents where needed. On failure, failedPath names the folder or the file
// that could not be made; reason may be empty.
bool write(const QString& dir, const Commission::ReportRow& row, QString* failedPath,
           QString* reason) {
    const QDir folder(dir);
    const QString base = folder.filePath(baseName(row.station, row.tag));
    const auto fail = [&](const QString& path, const QString& why) {
        if (failedPath)
            *failedPath = path;
        if (reason)
            *reason = why;
        return false;
    };
    if (!QDir().mkpath(dir))
        return fail(dir, {}); // the system says no more

    const QString jsonPath = base + QStringLiteral(".json");
    QSaveFile json(jsonPath);
    const QByteArray text = QJsonDocument(toJson(row)).toJson(QJsonDocument::Indented);
    // The tests run in this order and stop at the first failure: after a short write commit() is
    // not reached, and QSaveFile discards the partial text.
    if (!json.open(QIODevice::WriteOnly) || json.write(text) != text.size() || !json.commit())
        return fail(jsonPath, json.errorString());

    const QString pdfPath = base + QStringLiteral(".pdf");
    // Tested only now, so that a program without a QGuiApplication still gets its JSON, with the
    // PDF reported as failed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(pdfPath, QStringLiteral("certificates are drawn in a QGuiApplication only"));
    QSaveFile pdf(pdfPath);
    if (!pdf.open(QIODevice::WriteOnly))
        return fail(pdfPath, pdf.errorString());
    {
        // The writer must be gone before pdf is committed. Returning from inside the scope leaves
        // pdf uncommitted, and an earlier certificate stays in place.
        QPdfWriter writer(&pdf);
        if (!drawCertificate(writer, row))
            return fail(pdfPath, {});
    }
    if (!pdf.commit())
        return fail(pdfPath, pdf.errorString());
    return true;
}

} // namespace ModuleRecord
