// The PDF sheet of module labels: pages as the labels need them, where the
// first one goes on a partly used sheet, what each QR code holds (read back
// by zbarimg from the page as pdftoppm renders it), the commissioning date,
// a path that cannot be written, Chinese text.
#include "labelsheet.h"

#include "labelcodes.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

Commission::ReportRow module(int station, const QString& tag = QStringLiteral("pump room")) {
    Commission::ReportRow row;
    // Late in the evening at +08:00: the label's date is the row's own day.
    row.time = QDateTime(QDate(2026, 12, 14), QTime(23, 30), QTimeZone(8 * 3600));
    row.station = quint8(station);
    row.tag = tag;
    row.ok = true;
    row.randomId = quint16(1000 + station);
    row.line = LineSettings{19200, 0, 1};
    return row;
}

QList<Commission::ReportRow> modules(int count) {
    QList<Commission::ReportRow> list;
    for (int i = 1; i <= count; ++i)
        list << module(i);
    return list;
}

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Page objects of a PDF ("/Type /Page", not the "/Type /Pages" of the tree).
int pageCount(const QByteArray& pdf) {
    static const QRegularExpression page(QStringLiteral(R"(/Type\s*/Page(?![A-Za-z]))"));
    int count = 0;
    for (auto it = page.globalMatch(QString::fromLatin1(pdf)); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

class TestLabelSheet : public QObject {
    Q_OBJECT

private slots:
    void pages_data();
    void pages();
    void codesWhereTheSheetIsFree();
    void refusals();
    void chineseText();
};

void TestLabelSheet::pages_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("pages");
    QTest::newRow("one") << 1 << 1 << 1;
    QTest::newRow("a full page") << kLabelsPerPage << 1 << 1;
    QTest::newRow("one more") << kLabelsPerPage + 1 << 1 << 2;
    QTest::newRow("three pages") << 2 * kLabelsPerPage + 1 << 1 << 3;
    QTest::newRow("the last free label") << 1 << kLabelsPerPage << 1;
    QTest::newRow("past the last free label") << 2 << kLabelsPerPage << 2;
    QTest::newRow("the rest of a sheet") << kLabelsPerPage - 9 << 10 << 1;
    QTest::newRow("the rest and a new sheet") << kLabelsPerPage - 8 << 10 << 2;
}

void TestLabelSheet::pages() {
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(int, pages);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    QString why;
    QVERIFY2(writeLabelSheet(path, modules(count), first, &why), qPrintable(why));
    const QByteArray pdf = fileText(path);
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    QCOMPARE(pageCount(pdf), pages);
    // Only the PDF is left: no temporary file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("labels.pdf")});
}

void TestLabelSheet::codesWhereTheSheetIsFree() {
    if (const QStringList missing = LabelCodes::missingTools(); !missing.isEmpty())
        QSKIP(
            qPrintable(missing.join(u' ') + QStringLiteral(" not installed (scripts/setup-deps)")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three modules on a sheet whose first four labels are used: the second
    // with a tag that JSON and CSV both quote, the last with no line
    // settings known.
    QList<Commission::ReportRow> list{module(11), module(12, QStringLiteral("泵房 \"A\", 左")),
                                      module(247, QString())};
    list[2].line.reset();
    list[2].randomId = 65535;
    const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
    QString why;
    QVERIFY2(writeLabelSheet(pdf, list, 5, &why), qPrintable(why));

    const QList<QList<QByteArray>> labels = LabelCodes::firstPage(pdf, dir.path());
    QCOMPARE(labels.size(), kLabelsPerPage);
    for (int at = 0; at < kLabelsPerPage; ++at) {
        const int index = at - 4;
        if (index < 0 || index >= list.size()) {
            QVERIFY2(labels[at].isEmpty(), qPrintable(QStringLiteral("label %1").arg(at + 1)));
            continue;
        }
        QCOMPARE(labels[at].size(), 1);
        const QJsonObject code = QJsonDocument::fromJson(labels[at][0]).object();
        const Commission::ReportRow& row = list[index];
        QCOMPARE(code.value(QStringLiteral("station")).toInt(), int(row.station));
        QCOMPARE(code.value(QStringLiteral("randomId")).toInt(), int(*row.randomId));
        QCOMPARE(code.value(QStringLiteral("tag")).toString(), row.tag);
        if (row.line) {
            QCOMPARE(code.value(QStringLiteral("baud")).toInt(), 19200);
            QCOMPARE(code.value(QStringLiteral("parity")).toString(), QStringLiteral("odd"));
            QCOMPARE(code.value(QStringLiteral("stopBits")).toString(), QStringLiteral("1"));
        } else {
            QVERIFY(!code.contains(QStringLiteral("baud")));
        }
    }

    // Dated as the report row says, in the row's own offset: not today,
    // and not the day it is in UTC.
    const QByteArray text = LabelCodes::text(pdf);
    QCOMPARE(text.count("2026-12-14"), list.size());
    QVERIFY(!text.contains(QDate::currentDate().toString(Qt::ISODate).toLatin1()));
}

void TestLabelSheet::refusals() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    const QString nowhere = dir.filePath(QStringLiteral("missing/labels.pdf"));
    QVERIFY(!writeLabelSheet(nowhere, modules(3), 1, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Nothing to label, or a position off the sheet, leaves an earlier sheet
    // as it was.
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    QVERIFY2(writeLabelSheet(path, modules(2), 1, &why), qPrintable(why));
    const QByteArray before = fileText(path);
    QVERIFY(!writeLabelSheet(path, {}, 1, &why));
    QCOMPARE(why, QStringLiteral("no modules to label"));
    for (const int first : {0, kLabelsPerPage + 1, -3})
        QVERIFY(!writeLabelSheet(path, modules(2), first, &why));
    QCOMPARE(fileText(path), before);
}

void TestLabelSheet::chineseText() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("标签.pdf"));
    QString why;
    // A tag far too long for a label is shortened, not drawn across the next.
    QList<Commission::ReportRow> list = modules(kLabelsPerPage);
    for (Commission::ReportRow& row : list)
        row.tag = QStringLiteral("泵房 3号 冷却水进口温度测点，二楼东侧机柜第三排左起第五个");
    list[1].tag.clear();
    list[2].time = QDateTime();
    list[3].station = 247;
    QVERIFY2(writeLabelSheet(path, list, 1, &why), qPrintable(why));
    const QByteArray pdf = fileText(path);
    QVERIFY(pdf.startsWith("%PDF-"));
    QCOMPARE(pageCount(pdf), 1);
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        QSKIP("no Chinese font here to draw the characters with");
    // Drawn with a font that has the characters: the PDF maps its glyphs back
    // to 站 and 泵 (the text can be searched and copied).
    QVERIFY(pdf.contains("<7AD9>"));
    QVERIFY(pdf.contains("<6CF5>"));
}

QTEST_MAIN(TestLabelSheet)
#include "test_labelsheet.moc"
