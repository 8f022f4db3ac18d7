// The PDF sheet of module labels: pages as the labels need them, a path
// that cannot be written, Chinese text.
#include "labelsheet.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QList<Label> labels(int count, const QString& tag = QStringLiteral("pump room")) {
    QList<Label> list;
    for (int i = 1; i <= count; ++i)
        list.append({i, tag, QDate(2026, 12, 14)});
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
    void refusals();
    void chineseText();
};

void TestLabelSheet::pages_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("a full page") << kLabelsPerPage << 1;
    QTest::newRow("one more") << kLabelsPerPage + 1 << 2;
    QTest::newRow("three pages") << 2 * kLabelsPerPage + 1 << 3;
}

void TestLabelSheet::pages() {
    QFETCH(int, count);
    QFETCH(int, pages);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    QString why;
    QVERIFY2(writeLabelSheet(path, labels(count), QStringLiteral("Station"), &why),
             qPrintable(why));
    const QByteArray pdf = fileText(path);
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    QCOMPARE(pageCount(pdf), pages);
    // Only the PDF is left: no temporary file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("labels.pdf")});
}

void TestLabelSheet::refusals() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    const QString nowhere = dir.filePath(QStringLiteral("missing/labels.pdf"));
    QVERIFY(!writeLabelSheet(nowhere, labels(3), QStringLiteral("Station"), &why));
    QVERIFY2(why.startsWith(QStringLiteral("cannot write %1: ").arg(nowhere)), qPrintable(why));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Nothing to label leaves an earlier sheet as it was.
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    QVERIFY2(writeLabelSheet(path, labels(2), QStringLiteral("Station"), &why), qPrintable(why));
    const QByteArray before = fileText(path);
    QVERIFY(!writeLabelSheet(path, {}, QStringLiteral("Station"), &why));
    QVERIFY2(why.contains(QStringLiteral("no modules to label")), qPrintable(why));
    QCOMPARE(fileText(path), before);
}

void TestLabelSheet::chineseText() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("标签.pdf"));
    QString why;
    // A tag far too long for a label is shortened, not drawn across the next.
    QList<Label> list = labels(kLabelsPerPage, QStringLiteral("泵房 3号 冷却水进口温度测点，"
                                                              "二楼东侧机柜第三排左起第五个"));
    list[1].tag.clear();
    list[2].date = QDate();
    list[3].station = 247;
    QVERIFY2(writeLabelSheet(path, list, QStringLiteral("站号"), &why), qPrintable(why));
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
