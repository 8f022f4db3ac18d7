// A commissioned module's record: what its JSON holds, the certificate's
// code, and file names that no tag can steer out of the records folder.
#include "modulerecord.h"

#include "moduleregisters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace ModuleRegisters;

namespace {

// Both tests that call write successfully use this row, and recordContents compares the files with
// literals taken from it, so a value changed here must be changed there too. The station, 11, is
// also the prefix of each expected file name.
Commission::ReportRow doneRow(const QString& tag) {
    Commission::ReportRow row;
    // The offset is given in seconds, 8 * 3600 = 28800, so the record's time ends in +08:00
    // whatever zone the test machine is in.
    row.time = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 5), QTimeZone(8 * 3600));
    row.station = 11;
    row.tag = tag;
    row.ok = true;
    row.randomId = 4660;
    row.line = LineSettings{19200, 0, 1};
    // One entry per channel in tenths of a degree: 234 is written as 23.4 and -5 as -0.5. The
    // error value and the missing reading are here because they become the word "error" and a JSON
    // null instead of numbers.
    row.tenths = {qint16(234), kErrorValue, std::nullopt, qint16(-5),
                  qint16(250), qint16(0),   qint16(1),    qint16(-2047)};
    row.warnings = QStringList{QStringLiteral("CH2 sensor open or shorted")};
    // Register and value pairs. 0xFFFB is -5 as a signed 16-bit word, so the round trip through
    // JSON also covers a value with its top bit set.
    row.readBack = {
        {kStationAddress, 11}, {kRandomId, 4660},   {kBaudIndex, 6},          {kParity, 1},
        {kStopBits, 0},        {kSensorTypeCH1, 1}, {kOffsetCH1 + 2, 0xFFFB}, {kOffsetCH1, 5}};
    return row;
}

// Sorted by name, so a result can be compared with a literal list whatever order the file system
// gives. Folders are listed as well as files.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestModuleRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordContents();
    void namesStayInTheFolder_data();
    void namesStayInTheFolder();
    void unwritableFolder();
};

// Qt Test calls this once before the first test. The record's "program" value joins these two
// strings with a space, so they are fixed here.
void TestModuleRecord::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("velkor-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
}

void TestModuleRecord::recordContents() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is made when it is missing.
    const QString records = dir.filePath(QStringLiteral("records/line 2"));
    const Commission::ReportRow row = doneRow(QStringLiteral("TT-101"));
    QString path, why;
    QVERIFY2(ModuleRecord::write(records, row, &path, &why), qPrintable(path + u' ' + why));
    // An exact list: a third file left beside the two would fail as well.
    QCOMPARE(entries(records),
             (QStringList{QStringLiteral("11-TT-101.json"), QStringLiteral("11-TT-101.pdf")}));

    QFile file(QDir(records).filePath(QStringLiteral("11-TT-101.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Text that does not parse gives an empty object, so the first comparison below fails on an
    // empty string.
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("format")).toString(),
             QStringLiteral("velkor-commissioning-record"));
    QCOMPARE(json.value(QStringLiteral("station")).toInt(), 11);
    QCOMPARE(json.value(QStringLiteral("tag")).toString(), QStringLiteral("TT-101"));
    QCOMPARE(json.value(QStringLiteral("randomId")).toInt(), 4660);
    QCOMPARE(json.value(QStringLiteral("time")).toString(),
             QStringLiteral("2026-12-14T09:30:05+08:00"));
    QCOMPARE(json.value(QStringLiteral("program")).toString(), QStringLiteral("velkor-cli 9.8.7"));
    // Order counts: the null has to hold the third place, or the channels after it would move up
    // by one.
    QCOMPARE(json.value(QStringLiteral("temperatures")).toArray(),
             (QJsonArray{23.4, QStringLiteral("error"), QJsonValue::Null, -0.5, 25.0, 0.0, 0.1,
                         -204.7}));
    QCOMPARE(json.value(QStringLiteral("warnings")).toArray(),
             QJsonArray{QStringLiteral("CH2 sensor open or shorted")});
    // The configuration read back, as a dump: it reads back to the registers.
    ModuleConfig::Refusal refusal;
    const auto config =
        ModuleConfig::fromJson(json.value(QStringLiteral("configuration")).toObject(), &refusal);
    // Checked before the dereference below, as a refused configuration leaves nothing to compare.
    QVERIFY(config);
    QCOMPARE(*config, row.readBack);

    // The certificate: one page, with the label's code on it.
    QFile pdf(QDir(records).filePath(QStringLiteral("11-TT-101.pdf")));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // A page object is "/Type /Page" and the page tree "/Type /Pages"; the newline or blank after
    // the word keeps the tree out of the count.
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 1);
    // findExecutable returns an empty string for a program that is not found. The skip leaves the
    // function, so every check that needs neither program stands above it.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (pdftoppm.isEmpty() || zbarimg.isEmpty())
        QSKIP("pdftoppm or zbarimg is not installed (scripts/setup-deps)");
    const QString png = dir.filePath(QStringLiteral("certificate"));
    // With -singlefile the image is named exactly png + ".png", without a page number, and zbarimg
    // opens it by that name. execute waits for the end and returns the exit code, or a negative
    // number if the program could not start or crashed.
    QCOMPARE(QProcess::execute(pdftoppm,
                               {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                                QStringLiteral("-singlefile"), pdf.fileName(), png}),
             0);
    QProcess zbar;
    // --raw leaves out the code type that zbarimg otherwise prints before the data, so the output
    // parses as JSON. With no code found, station would read as 0 and fail.
    zbar.start(zbarimg, {QStringLiteral("--quiet"), QStringLiteral("--raw"), png + ".png"});
    QVERIFY(zbar.waitForFinished(60'000));
    const QJsonObject code = QJsonDocument::fromJson(zbar.readAllStandardOutput()).object();
    QCOMPARE(code.value(QStringLiteral("station")).toInt(), 11);
    QCOMPARE(code.value(QStringLiteral("randomId")).toInt(), 4660);
}

// Each row is a tag and the base name expected for station 11. A run of refused characters becomes
// one underscore, and those at either end are dropped: in "C:\Windows\win.ini" the colon and
// backslash together give one "_".
void TestModuleRecord::namesStayInTheFolder_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("TT-101") << QStringLiteral("11-TT-101");
    // With nothing left of the tag, the hyphen goes too.
    QTest::newRow("none") << QString() << QStringLiteral("11");
    QTest::newRow("blanks") << QStringLiteral("  \t ") << QStringLiteral("11");
    QTest::newRow("up and out") << QStringLiteral("../../etc/passwd")
                                << QStringLiteral("11-etc_passwd");
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("11");
    QTest::newRow("Windows path") << QStringLiteral("C:\\Windows\\win.ini")
                                  << QStringLiteral("11-C_Windows_win.ini");
    QTest::newRow("absolute") << QStringLiteral("/tmp/x") << QStringLiteral("11-tmp_x");
    QTest::newRow("refused by Windows")
        << QStringLiteral("a<b>c:d\"e|f?g*h") << QStringLiteral("11-a_b_c_d_e_f_g_h");
    // Reserved on Windows only as the whole name; the "11-" before it makes it an ordinary one, so
    // it stays unchanged.
    QTest::newRow("device name") << QStringLiteral("CON") << QStringLiteral("11-CON");
    QTest::newRow("control characters")
        << QStringLiteral("a\nb\x01\x7f\tc") << QStringLiteral("11-a_b_c");
    QTest::newRow("trailing dot") << QStringLiteral("pump. ") << QStringLiteral("11-pump");
    QTest::newRow("Chinese") << QStringLiteral("泵房 3号") << QStringLiteral("11-泵房_3号");
    // The limit of 64 is on the tag's part, so the base name comes to 67 characters.
    QTest::newRow("long") << QString(300, u'x') << QStringLiteral("11-") + QString(64, u'x');
}

void TestModuleRecord::namesStayInTheFolder() {
    QFETCH(QString, tag);
    QFETCH(QString, name);
    // The same station as in doneRow, so the name computed here must also be the one write uses
    // below.
    QCOMPARE(ModuleRecord::baseName(11, tag), name);

    // Written, the files are in the folder and nowhere else.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString records = dir.filePath(QStringLiteral("records"));
    QString path, why;
    QVERIFY2(ModuleRecord::write(records, doneRow(tag), &path, &why),
             qPrintable(path + u' ' + why));
    // Looks one level above the records folder, where a tag that climbed out with ".." would leave
    // a file.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("records")});
    QCOMPARE(entries(records),
             (QStringList{name + QStringLiteral(".json"), name + QStringLiteral(".pdf")}));
}

// A plain file in the way stops the folder from being made whatever rights the user has, which
// removing write permission would not do for root. On failure, path names the folder itself, and
// the blocking file is still the only entry.
void TestModuleRecord::unwritableFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the folder should be.
    const QString records = dir.filePath(QStringLiteral("records"));
    QFile blocker(records);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString path, why;
    QVERIFY(!ModuleRecord::write(records, doneRow(QStringLiteral("a")), &path, &why));
    QCOMPARE(path, records);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("records")});
}

QTEST_MAIN(TestModuleRecord)
#include "test_modulerecord.moc"
