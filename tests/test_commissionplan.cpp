// The commissioning plan and report files: plans read or refused with the
// line and reason, what a module must end up holding, report lines and their
// reading back, torn lines a crash leaves, and appending.
#include "commissionplan.h"
#include "moduleconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace ModuleRegisters;
using Commission::PlanRow;
using Commission::ReportRow;
using Reason = Commission::Refusal::Reason;

namespace {

// "@2 11 [pump] baud=9600 CH1 type=PT1000 | @3 12 []": each row's line,
// station, tag and overrides as the configuration names them.
QString describe(const QList<PlanRow>& rows) {
    // The overrides come out in the map's own order, not the plan's column order: a plan listing
    // ch8Offset before ch2Offset still gives the CH2 text first. Expected strings must follow the
    // map.
    QStringList texts;
    for (const PlanRow& row : rows) {
        QString text = QStringLiteral("@%1 %2 [%3]").arg(row.line).arg(row.station).arg(row.tag);
        for (auto it = row.overrides.cbegin(); it != row.overrides.cend(); ++it)
            text += u' ' + ModuleConfig::label(it.key()) + u'=' +
                    ModuleConfig::valueText(it.key(), it.value());
        // A row without overrides ends at its tag, as in "@3 6 []", so the text also shows that
        // empty cells added nothing.
        texts << text;
    }
    return texts.join(QStringLiteral(" | "));
}

// "number=3 other=2 name=baud text=4000": what a refusal carries for its
// message, the empty parts left out.
QString facts(const Commission::Refusal& why) {
    // A zero or an empty text counts as absent. An expected "" therefore also checks that the
    // refusal carries no facts, but a refusal that carries a real 0 as its number looks the same
    // as one without.
    QStringList parts;
    if (why.number)
        parts << QStringLiteral("number=%1").arg(why.number);
    if (why.other)
        parts << QStringLiteral("other=%1").arg(why.other);
    if (!why.name.isEmpty())
        parts << QStringLiteral("name=") + why.name;
    if (!why.text.isEmpty())
        parts << QStringLiteral("text=") + why.text;
    return parts.join(u' ');
}

// The zone is a fixed 3600 s east of UTC, so the written time ends in +01:00 whatever zone the
// test machine is in.
QDateTime at(int hour, int minute, int second) {
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second), QTimeZone(3600));
}

// A row with the fields of a finished module filled in, its eight channels at 234 tenths, written
// as 23.4. Warnings and serial stay empty. Tests change single fields from here, and several match
// the random ID 4660 literally.
ReportRow okRow(quint8 station, const QString& tag = {}) {
    ReportRow row;
    row.time = at(22, 51, 3);
    row.station = station;
    row.tag = tag;
    row.ok = true;
    row.randomId = 4660;
    row.line = LineSettings{9600, 0, 0};
    row.tenths.fill(qint16(234));
    return row;
}

// Random ID, line settings and temperatures stay unset, as for a module lost before they were
// known. The report line leaves those columns empty, and a reader finds nothing by which to look
// for the module again.
ReportRow failedRow(quint8 station, const QString& reason = QStringLiteral("no reply")) {
    ReportRow row;
    row.time = at(22, 52, 0);
    row.station = station;
    row.reason = reason;
    return row;
}

// A file that cannot be opened gives a marker text instead of an empty array, so a comparison
// cannot mistake it for an empty file.
QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Opening with WriteOnly truncates, so a test can reuse one path for a new starting state. The
// file is flushed and closed as the local QFile is destroyed, before the caller hands the path to
// the code under test.
bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// QTest runs the private slots in the order declared. A slot ending in _data is no test itself: it
// fills the table that its namesake is run with, once per row.
class TestCommissionPlan : public QObject {
    Q_OBJECT

private slots:
    void goodPlans_data();
    void goodPlans();
    void badPlans_data();
    void badPlans();
    void planFiles();
    void wantedRegisters();

    void reportLineFields();
    void reportRoundTrip();
    void doneRowsAndSince();
    void tornLastLine();
    void badReports_data();
    void badReports();
    void appendReport();
    void pendingRowCompleted();
};

// The expected text starts each row with the file line it began on, so these cases check the line
// count as well as the values. That count is what a refusal shows the user.
void TestCommissionPlan::goodPlans_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("rows");

    QTest::newRow("station only") << QByteArray("station\n11\n12\n")
                                  << QStringLiteral("@2 11 [] | @3 12 []");
    QTest::newRow("spreadsheet: BOM, CRLF, empty rows, no last line end")
        << QByteArray("\xEF\xBB\xBFstation,tag\r\n\r\n11,a\r\n,\r\n  ,\t\r\n247,b")
        << QStringLiteral("@3 11 [a] | @6 247 [b]");
    QTest::newRow("quoted tags")
        << QByteArray("tag,station\n\"pump, \"\"A\"\"\nleft\",1\n 泵房 3号 ,2\n"
                      "\"\",3\n\"a\"\"\",4\n")
        << QStringLiteral("@2 1 [pump, \"A\"\nleft] | @4 2 [泵房 3号] | @5 3 [] | @6 4 [a\"]");
    // Blanks outside the quotes are dropped, and the comma inside them does not split the field.
    QTest::newRow("blanks around a quoted field")
        << QByteArray("station,tag\n 7 , \"x, y\" \n") << QStringLiteral("@2 7 [x, y]");
    // Values are matched without regard to case (ODD, pt1000), and an empty cell sets no override,
    // as station 6 shows. The last row takes the offsets to both ends of a signed 16-bit register
    // in tenths: 3276.7 is 32767 and -3276.8 is -32768.
    QTest::newRow("every override, as the configuration names them")
        << QByteArray("station,baud,parity,stopBits,ch1Type,ch8Offset,ch2Offset\n"
                      "5,19200,ODD,1.5,pt1000,-1.5,0.50\n"
                      "6,,,,,,\n"
                      "7,115200,even,2.0,PT100,3276.7,-3276.8\n")
        << QStringLiteral("@2 5 [] baud=19200 stop bits=1.5 parity=odd CH2 offset=0.5 "
                          "CH8 offset=-1.5 CH1 type=PT1000 | @3 6 [] | "
                          "@4 7 [] baud=115200 stop bits=2 parity=even CH2 offset=-3276.8 "
                          "CH8 offset=3276.7 CH1 type=PT100");
    // With semicolons as the separator a comma is plain text, so TT-102,b needs no quotes. The
    // last row ends in an empty baud cell, which gives no override.
    QTest::newRow("semicolons as a comma locale saves them: BOM, CRLF, separators in tags")
        << QByteArray("\xEF\xBB\xBFstation;tag;baud\r\n11;\"TT;101\";19200\r\n12;TT-102,b;\r\n")
        << QStringLiteral("@2 11 [TT;101] baud=19200 | @3 12 [TT-102,b]");
    QTest::newRow("Excel's sep= line names the separator")
        << QByteArray("sep=;\r\nstation;tag\r\n3;a,b\r\n") << QStringLiteral("@3 3 [a,b]");
    QTest::newRow("sep= after a BOM, commas")
        << QByteArray("\xEF\xBB\xBFsep=,\nstation,tag\n4,x;y\n") << QStringLiteral("@3 4 [x;y]");
    // In tenths these are 5.5, 2.5 and -3.5, each halfway between two whole numbers. The even
    // neighbour wins: 6, 2 and -4. Rounding halves away from zero would turn 0.25 into 0.3.
    QTest::newRow("finer offsets rounded half to even, as set and the files round them")
        << QByteArray("station,ch1Offset\n1,0.55\n2,0.25\n3,-0.35\n")
        << QStringLiteral(
               "@2 1 [] CH1 offset=0.6 | @3 2 [] CH1 offset=0.2 | @4 3 [] CH1 offset=-0.4");
    // An offset of zero is still an override: +0.0 yields CH3 offset=0, so it can replace a
    // template's offset, which an empty cell would not.
    QTest::newRow("offsets such as .5 and -7")
        << QByteArray("station,ch3Offset\n1,.5\n2,-7\n3,+0.0\n")
        << QStringLiteral("@2 1 [] CH3 offset=0.5 | @3 2 [] CH3 offset=-7 | @4 3 [] CH3 offset=0");
}

void TestCommissionPlan::goodPlans() {
    QFETCH(QByteArray, text);
    QFETCH(QString, rows);
    const Commission::PlanRead plan = Commission::parsePlan(text);
    // The refusal is compared before the rows, so a plan wrongly refused fails with its reason
    // rather than with an empty list.
    QCOMPARE(plan.refusal.reason, Reason::None);
    QCOMPARE(describe(plan.rows), rows);
}

void TestCommissionPlan::badPlans_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("facts");

    QTest::newRow("empty") << QByteArray() << 0 << Reason::EmptyPlan << "";
    QTest::newRow("blank lines only")
        << QByteArray("\xEF\xBB\xBF\n\r\n,,\n") << 0 << Reason::EmptyPlan << "";
    QTest::newRow("header only") << QByteArray("station,tag\n") << 0 << Reason::NoModules << "";
    QTest::newRow("no station column")
        << QByteArray("tag\nA\n") << 1 << Reason::NoStationColumn << "";
    QTest::newRow("unknown column")
        << QByteArray("station,colour\n1,red\n") << 1 << Reason::UnknownColumn << "name=colour";
    // Column names are case-sensitive, unlike the values below them: stopbits is unknown although
    // ODD is accepted as a parity.
    QTest::newRow("names match exactly")
        << QByteArray("station,stopbits\n1,2\n") << 1 << Reason::UnknownColumn << "name=stopbits";
    QTest::newRow("duplicate column")
        << QByteArray("station,baud,tag,baud\n") << 1 << Reason::ColumnTwice << "name=baud";
    // The number is the column's position counted from 1, since there is no name to quote.
    QTest::newRow("unnamed column")
        << QByteArray("station,,tag\n1,,a\n") << 1 << Reason::UnnamedColumn << "number=2";
    // For a wrong field count, number is what the row has and other is what the header asks for:
    // here 3 against 2.
    QTest::newRow("too many fields")
        << QByteArray("station,tag\n1,a\n2,b,c\n") << 3 << Reason::FieldCount << "number=3 other=2";
    QTest::newRow("too few fields")
        << QByteArray("station,tag,baud\n1,a\n") << 2 << Reason::FieldCount << "number=2 other=3";
    // The tag keeps this row from counting as an empty one, so the missing station is refused
    // instead of the row being skipped.
    QTest::newRow("station missing")
        << QByteArray("tag,station\nA,\n") << 2 << Reason::NoStation << "";
    QTest::newRow("station 0") << QByteArray("station\n0\n") << 2 << Reason::StationOutside
                               << "text=0";
    QTest::newRow("station 248") << QByteArray("station\n1\n248\n") << 3 << Reason::StationOutside
                                 << "text=248";
    // The value does not fit a 32-bit integer, yet it is reported as out of range with its digits
    // intact, not as malformed.
    QTest::newRow("station huge") << QByteArray("station\n99999999999\n") << 2
                                  << Reason::StationOutside << "text=99999999999";
    // A sign makes the station malformed, not out of range, so the reason differs from that for 0
    // or 248.
    QTest::newRow("station negative")
        << QByteArray("station\n-3\n") << 2 << Reason::BadStation << "text=-3";
    // The text must be carried exactly as typed. QString::arg would take %2 for a place marker if
    // a message were filled in with it in several steps.
    QTest::newRow("station with a placeholder")
        << QByteArray("station\n%2\n") << 2 << Reason::BadStation << "text=%2";
    QTest::newRow("station not whole")
        << QByteArray("station\n1.5\n") << 2 << Reason::BadStation << "text=1.5";
    QTest::newRow("duplicate station") << QByteArray("station,tag\n5,a\n6,b\n\n05,c\n") << 5
                                       << Reason::StationAgain << "number=5 other=2";
    QTest::newRow("rate not in the list")
        << QByteArray("station,baud\n1,4000\n") << 2 << Reason::BadBaud << "name=baud text=4000";
    QTest::newRow("rate the module does not run at")
        << QByteArray("station,baud\n1,43000\n") << 2 << Reason::BadBaud << "name=baud text=43000";
    // The module's register holds a list position, but a plan names the rate itself, so a bare 5
    // is refused rather than taken as an index.
    QTest::newRow("rate as a list position")
        << QByteArray("station,baud\n1,5\n") << 2 << Reason::BadBaud << "name=baud text=5";
    QTest::newRow("parity") << QByteArray("station,parity\n1,mark\n") << 2 << Reason::BadParity
                            << "name=parity text=mark";
    QTest::newRow("stop bits") << QByteArray("station,stopBits\n1,3\n") << 2 << Reason::BadStopBits
                               << "name=stopBits text=3";
    QTest::newRow("type") << QByteArray("station,ch4Type\n1,PT500\n") << 2 << Reason::BadType
                          << "name=ch4Type text=PT500";
    // 3276.8 is 32768 tenths, one more than a signed 16-bit register holds. The same figure with a
    // minus sign still fits.
    QTest::newRow("offset beyond a register") << QByteArray("station,ch8Offset\n1,3276.8\n") << 2
                                              << Reason::BadOffset << "name=ch8Offset text=3276.8";
    QTest::newRow("offset with an exponent") << QByteArray("station,ch1Offset\n1,1e1\n") << 2
                                             << Reason::BadOffset << "name=ch1Offset text=1e1";
    // The quotes keep 0,5 together as one field. Unquoted it would be split in two and refused for
    // its field count instead.
    QTest::newRow("offset with a decimal comma")
        << QByteArray("station,ch1Offset\n1,\"0,5\"\n") << 2 << Reason::BadOffset
        << "name=ch1Offset text=0,5";
    QTest::newRow("line counted past a quoted line break")
        << QByteArray("station,tag\n1,\"a\r\nb\"\n300,c\n") << 4 << Reason::StationOutside
        << "text=300";
    QTest::newRow("unterminated quote")
        << QByteArray("station,tag\n1,a\n2,\"open\n3,c\n") << 3 << Reason::OpenQuote << "";
    QTest::newRow("text after a closing quote")
        << QByteArray("station,tag\n1,\"a\"b\n") << 2 << Reason::TextAfterQuote << "number=2";
    QTest::newRow("not UTF-8") << QByteArray("station,tag\n1,\xB1\xC3\xB7\xBF\n") << 2
                               << Reason::PlanNotUtf8 << "";
    // 0xE6 opens a three-byte character, but the line ends after two, so the sequence is never
    // completed.
    QTest::newRow("UTF-8 cut short")
        << QByteArray("station,tag\n1,\xE6\xB3\n") << 2 << Reason::PlanNotUtf8 << "";
}

void TestCommissionPlan::badPlans() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(Reason, reason);
    QFETCH(QString, facts);
    const Commission::PlanRead plan = Commission::parsePlan(text);
    QCOMPARE(plan.refusal.reason, reason);
    QCOMPARE(plan.refusal.line, line);
    // The local fetched from the table hides the function of the same name; the :: reaches the
    // helper above.
    QCOMPARE(::facts(plan.refusal), facts);
    // A refused plan yields no rows, not even the good ones before the bad line, so a run cannot
    // start on part of a plan.
    QVERIFY(plan.rows.isEmpty());
    // cannotRead() is for files the system would not hand over. A plan that was read and found
    // wrong must not be reported that way.
    QVERIFY(!plan.refusal.cannotRead());
}

void TestCommissionPlan::planFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("plan.csv"));
    QVERIFY(writeText(good, "station,tag\n11,a\n"));
    QCOMPARE(describe(Commission::readPlan(good).rows), QStringLiteral("@2 11 [a]"));

    const QString bad = dir.filePath(QStringLiteral("bad.csv"));
    QVERIFY(writeText(bad, "station\n1\n300\n"));
    const Commission::Refusal outside = Commission::readPlan(bad).refusal;
    QCOMPARE(outside.reason, Reason::StationOutside);
    QCOMPARE(outside.line, 3);
    QCOMPARE(outside.text, QStringLiteral("300"));

    // Exactly at the cap is still read; a byte more is refused unread.
    const QString big = dir.filePath(QStringLiteral("big.csv"));
    // These 14 bytes plus the filler and its line end come to exactly kMaxPlanBytes: the filler is
    // the cap less 14 and less 1.
    QByteArray text = "station,tag\n1,";
    text += QByteArray(Commission::kMaxPlanBytes - text.size() - 1, 'x') + '\n';
    QVERIFY(writeText(big, text));
    QCOMPARE(Commission::readPlan(big).refusal.reason, Reason::None);
    // The extra byte is only an empty line, which the parser would skip, so nothing but the size
    // can cause this refusal.
    QVERIFY(writeText(big, text + '\n'));
    const Commission::PlanRead tooBig = Commission::readPlan(big);
    QCOMPARE(tooBig.refusal.reason, Reason::PlanTooBig);
    QCOMPARE(tooBig.refusal.number, 1); // MiB
    QVERIFY(!tooBig.refusal.cannotRead());

    // A missing plan is an error, whereas readReport() takes a missing report as an empty one.
    const Commission::PlanRead missing = Commission::readPlan(dir.filePath(QStringLiteral("no")));
    QVERIFY(missing.refusal.cannotRead());
    QVERIFY(!missing.refusal.text.isEmpty()); // the system's reason
    QVERIFY(!Commission::PlanRead().refusal.refused());
}

void TestCommissionPlan::wantedRegisters() {
    // A dump of another module as the template: its station and random ID
    // are not what this module must hold; the row's overrides win.
    const RegisterMap templ{{kStationAddress, 9},
                            {kRandomId, 4660},
                            {kBaudIndex, 5},
                            {kParity, 0},
                            {kSensorTypeCH1, 0},
                            {kOffsetCH1, 3},
                            {quint16(kOffsetCH1 + 1), 7}};
    PlanRow row;
    row.station = 11;
    // The offset is -15 tenths, stored as its 16-bit two's complement 65521. The casts go through
    // qint16 so that the map holds the pattern the register would.
    row.overrides = {{kBaudIndex, 6}, {quint16(kOffsetCH1 + 1), quint16(qint16(-15))}};
    // Station 9 gives way to the row's 11, the random ID is gone, baud goes from 5 to 6 and the
    // CH2 offset from 7 to -15. What the row does not mention stays as in the template.
    const RegisterMap expected{
        {kStationAddress, 11}, {kBaudIndex, 6}, {kParity, 0},
        {kSensorTypeCH1, 0},   {kOffsetCH1, 3}, {quint16(kOffsetCH1 + 1), quint16(qint16(-15))}};
    QCOMPARE(Commission::wanted(templ, row), expected);
    // The station comes from the row alone, so even an empty template produces it.
    QCOMPARE(Commission::wanted({}, row).value(kStationAddress), quint16(11));
}

void TestCommissionPlan::reportLineFields() {
    // The header is compared in full because it is the file format: parseReport() refuses a report
    // whose columns do not match.
    QCOMPARE(Commission::reportHeader(),
             QByteArray("time,station,tag,result,reason,randomId,baud,parity,stopBits,"
                        "ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,warnings,serial\n"));

    ReportRow ok = okRow(11, QStringLiteral("泵, \"A\"\nleft"));
    // The members are rate, stop bits index and parity index, while the report puts parity before
    // stop bits: {19200, 1, 2} is written as 19200,even,1.5.
    ok.line = LineSettings{19200, 1, 2};
    // The readings cover the forms a channel can take: a sensor error is written as a word, an
    // unread channel as an empty field, and whole degrees keep their decimal, so 250 gives 25.0
    // and -5 gives -0.5.
    ok.tenths = {qint16(234), kErrorValue, std::nullopt,  qint16(-5),
                 qint16(250), qint16(0),   qint16(-2047), qint16(10000)};
    // Warnings share one field, joined by "; ". It is quoted here because the second one contains
    // a comma.
    ok.warnings = QStringList{QStringLiteral("CH2 reads error"), QStringLiteral("slow, 3 tries")};
    ok.reason = QStringLiteral("left over"); // no reason on an ok row
    QCOMPARE(QString::fromUtf8(Commission::reportLine(ok)),
             QStringLiteral("2026-12-14T22:51:03+01:00,11,\"泵, \"\"A\"\"\nleft\",ok,,4660,"
                            "19200,even,1.5,23.4,error,,-0.5,25.0,0.0,-204.7,1000.0,"
                            "\"CH2 reads error; slow, 3 tries\",\n"));

    // What was never read stays empty.
    QCOMPARE(Commission::reportLine(failedRow(7, QStringLiteral("no reply at 9600, none, 1"))),
             QByteArray("2026-12-14T22:52:00+01:00,7,,failed,\"no reply at 9600, none, 1\","
                        ",,,,,,,,,,,,,\n"));
}

void TestCommissionPlan::reportRoundTrip() {
    // The latest row of a station wins: done again and failed is not done.
    QByteArray text = Commission::reportHeader();
    text += Commission::reportLine(okRow(11, QStringLiteral("a,\"b\"\r\nc")));
    text += Commission::reportLine(failedRow(12));
    text += Commission::reportLine(failedRow(13, QStringLiteral("wrong \"type\",\nCH1")));
    text += Commission::reportLine(okRow(13));
    text += Commission::reportLine(okRow(14));
    text += "\n";
    text += Commission::reportLine(failedRow(14));
    text += Commission::reportLine(okRow(247));
    const Commission::ReportRead report = Commission::parseReport(text);
    QCOMPARE(report.refusal.reason, Reason::None);
    // 13 failed and then succeeded, so it is done; 14 succeeded and then failed, so it is not. The
    // blank line between 14's two rows is skipped.
    QCOMPARE(report.done, (QSet<quint8>{11, 13, 247}));

    QCOMPARE(Commission::parseReport({}).done, QSet<quint8>());
    QCOMPARE(Commission::parseReport(Commission::reportHeader()).refusal.reason, Reason::None);
    // As a spreadsheet saves it back: a BOM and CRLF.
    QByteArray saved = text;
    // This also alters the line breaks inside quoted fields, turning the CRLF in 11's tag into CR
    // CR LF. Hence only the stations done are compared afterwards, not the row texts.
    saved.replace('\n', "\r\n");
    QCOMPARE(Commission::parseReport("\xEF\xBB\xBF" + saved).done, report.done);
}

void TestCommissionPlan::doneRowsAndSince() {
    // Read back as written, in the order the modules were done: 11's first
    // row is superseded by its second, 12 failed after it was done.
    ReportRow first = okRow(11, QStringLiteral("泵, \"A\"\nleft"));
    first.line = LineSettings{19200, 1, 2};
    first.tenths = {qint16(234), kErrorValue, std::nullopt,  qint16(-5),
                    qint16(250), qint16(0),   qint16(-2047), qint16(10000)};
    first.warnings =
        QStringList{QStringLiteral("CH2 reads error"), QStringLiteral("slow, 3 tries")};
    ReportRow again = okRow(11, QStringLiteral("TT-1"));
    again.randomId = 7;
    again.line.reset();
    again.serial = QStringLiteral("SN-0007");
    ReportRow thirteen = okRow(13);
    thirteen.randomId.reset();
    thirteen.tenths.fill(std::nullopt);
    // 11 appears first and last, with 12 and 13 between, so the expected result is 13 and then the
    // later 11: a row's place is that of its station's latest result.
    const QList<ReportRow> written{first, okRow(12), thirteen, failedRow(12), again};
    QByteArray text = Commission::reportHeader();
    for (const ReportRow& row : written)
        text += Commission::reportLine(row);
    const Commission::ReportRead report = Commission::parseReport(text);
    QCOMPARE(report.refusal.reason, Reason::None);
    // Rows are compared as the report lines they produce, which covers the written columns in one
    // step and gives readable bytes when a test fails.
    const auto lines = [](const QList<ReportRow>& rows) {
        QByteArrayList out;
        for (const ReportRow& row : rows)
            out << Commission::reportLine(row);
        return out;
    };
    QCOMPARE(lines(report.doneRows), lines({thirteen, again}));
    // The offset written in the file is kept, not converted to UTC or to local time, so the row is
    // written back with the same text.
    QCOMPARE(report.doneRows[1].time.offsetFromUtc(), 3600);

    // A run's labels: the modules not done when it began.
    QCOMPARE(lines(Commission::doneSince(report, {})), lines({thirteen, again}));
    // The second argument holds the stations already done when the run began. Leaving out 13 and
    // 12 leaves 11; 12 makes no difference, as its latest row failed.
    QCOMPARE(lines(Commission::doneSince(report, {13, 12})), lines({again}));
    QVERIFY(Commission::doneSince(report, {11, 13}).isEmpty());

    // A reading edited by hand beyond what a register holds is unknown.
    ReportRow edited = okRow(14);
    // The other channels are emptied so that ",12.3," can occur only once and the edit below
    // touches just CH1.
    edited.tenths.fill(std::nullopt);
    edited.tenths[0] = qint16(123);
    QByteArray line = Commission::reportLine(edited);
    // If the reading were written differently, the replacement would change nothing; this makes
    // such a case fail here with a clear cause.
    QVERIFY(line.contains(",12.3,"));
    line.replace(",12.3,", ",1e42,");
    const Commission::ReportRead big = Commission::parseReport(Commission::reportHeader() + line);
    // The module still counts as done; only the impossible reading is dropped.
    QCOMPARE(big.doneRows.size(), 1);
    QVERIFY(!big.doneRows[0].tenths[0]);
}

void TestCommissionPlan::tornLastLine() {
    // A crash while a line is written leaves any beginning of it (inside
    // quotes, within a character): the rows before it still count.
    const QByteArray whole = Commission::reportHeader() + Commission::reportLine(okRow(11));
    const QByteArray last = Commission::reportLine(okRow(12, QStringLiteral("泵房, \"A\"\nB")));
    // The last cut removes nothing but the final line break, and the row must still not count: a
    // report row is complete only with its line end. A plan, in contrast, may end without one.
    for (qsizetype cut = 0; cut < last.size(); ++cut) {
        const Commission::ReportRead report = Commission::parseReport(whole + last.left(cut));
        QVERIFY2(!report.refusal.refused(),
                 qPrintable(QString::number(cut) + u' ' + facts(report.refusal)));
        QCOMPARE(report.done, QSet<quint8>{11});
    }
    QCOMPARE(Commission::parseReport(whole + last).done, (QSet<quint8>{11, 12}));
    // A torn header: the crash came on the report's first write.
    const QByteArray header = Commission::reportHeader();
    // A cut header is not taken for a foreign file, because no line end has been written yet. The
    // cut at 0 is the empty file.
    for (qsizetype cut = 0; cut < header.size(); ++cut)
        QCOMPARE(Commission::parseReport(header.left(cut)).refusal.reason, Reason::None);
}

void TestCommissionPlan::badReports_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("facts");

    const QByteArray header = Commission::reportHeader();
    // Header and row come from the writer itself, so the edits below damage one thing in an
    // otherwise valid report.
    const QByteArray row = Commission::reportLine(okRow(11));
    QTest::newRow("a plan, not a report")
        << QByteArray("station,tag\n11,a\n") << 1 << Reason::NotAReport << "";
    QTest::newRow("a column missing")
        << QByteArray(header).replace(",warnings", "") + row << 1 << Reason::NotAReport << "";
    // Cutting at the last comma removes the empty serial field and the line end. The line end is
    // put back, as the row would otherwise pass for a torn line and be ignored instead of refused.
    QTest::newRow("fields missing") << header + row + row.left(row.lastIndexOf(',')) + '\n'
                                    << 3 << Reason::FieldCount << "number=18 other=19";
    QTest::newRow("result") << header + QByteArray(row).replace(",ok,", ",done,") << 2
                            << Reason::BadResult << "text=done";
    QTest::newRow("station") << header + row + QByteArray(row).replace(",11,", ",0,") << 3
                             << Reason::StationOutside << "text=0";
    QTest::newRow("text after a quote") << header + QByteArray(row).replace(",11,", ",\"11\"x,")
                                        << 2 << Reason::TextAfterQuote << "number=2";
    QTest::newRow("not UTF-8") << header + QByteArray(row).replace(",11,", ",11,\xB1\xC3") << 2
                               << Reason::ReportNotUtf8 << "";
}

void TestCommissionPlan::badReports() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(Reason, reason);
    QFETCH(QString, facts);
    const Commission::ReportRead report = Commission::parseReport(text);
    QCOMPARE(report.refusal.reason, reason);
    QCOMPARE(report.refusal.line, line);
    QCOMPARE(::facts(report.refusal), facts);
    // Some of these reports hold a good row for station 11 before the bad one. It is not counted
    // either: a complete but wrong line voids the whole report, unlike a torn one at the end.
    QVERIFY(report.done.isEmpty());
}

// A module configured and read back is on record before its temperatures
// are read: its result then replaces that row, and a report left with it
// names the module's random ID and settings for a rerun to find it.
void TestCommissionPlan::pendingRowCompleted() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    Commission::Refusal why;
    ReportRow pending = okRow(21);
    pending.ok = false;
    pending.tenths = {};
    pending.line = LineSettings{19200, 0, 2};
    pending.failure = Commission::Failure::Pending;
    // The report has no column for the failure, so what reaches the file is the reason text made
    // from it. The failure must be set before this call.
    pending.reason = Commission::reasonText(pending);
    QVERIFY(Commission::appendReport(path, okRow(11), &why));
    QVERIFY(Commission::appendReport(path, pending, &why));

    const Commission::ReportRead left = Commission::readReport(path);
    QCOMPARE(left.done, (QSet<quint8>{11}));
    QCOMPARE(left.unfinished.size(), 1);
    // Random ID and line settings together let a rerun find the module: the settings say how to
    // open the port, the ID tells this module from another.
    QCOMPARE(left.unfinished.value(21).randomId, quint16(4660));
    QVERIFY(left.unfinished.value(21).line == (LineSettings{19200, 0, 2}));

    // Another module's row, or another ID, is appended, not put in its place.
    ReportRow other = okRow(21);
    other.randomId = 17;
    // The file starts with three lines: header, station 11 and the pending row. The row with the
    // same ID takes the pending one's place and leaves three; the one with ID 17 is added as a
    // fourth.
    for (const auto& [row, lines] : {std::pair{okRow(21), 3}, std::pair{other, 4}}) {
        // The file is rewritten on each pass, so the second row also meets a pending row and not
        // the first pass's result.
        QVERIFY(writeText(path, "\xEF\xBB\xBF" + Commission::reportHeader() +
                                    Commission::reportLine(okRow(11)) +
                                    Commission::reportLine(pending)));
        QVERIFY2(Commission::appendReport(path, row, &why), qPrintable(facts(why)));
        QCOMPARE(fileText(path).count('\n'), lines);
        QVERIFY(fileText(path).endsWith(Commission::reportLine(row)));
        const Commission::ReportRead done = Commission::readReport(path);
        QCOMPARE(done.done, (QSet<quint8>{11, 21}));
        // The later success settles the station even when the ID differs and the pending row is
        // still in the file.
        QVERIFY(done.unfinished.isEmpty());
    }
    // A report begun before the serial column goes on without it.
    const QByteArray old = "time,station,tag,result,reason,randomId,baud,parity,stopBits,"
                           "ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,warnings\n";
    QVERIFY(writeText(path, old));
    ReportRow scanned = okRow(23);
    scanned.serial = QStringLiteral("SN-1");
    QVERIFY2(Commission::appendReport(path, scanned, &why), qPrintable(facts(why)));
    // The old header decides the columns: the serial is dropped so that rows and header keep the
    // same field count, and no byte order mark is put in front of an existing report.
    QCOMPARE(fileText(path), old + Commission::reportLine(scanned).replace(",SN-1\n", "\n"));
    QCOMPARE(Commission::readReport(path).done, (QSet<quint8>{23}));

    // A row failed before the restart names no settings: nothing to look for.
    QVERIFY(Commission::appendReport(path, failedRow(22), &why));
    // 21's pending row went when the file was rewritten, so 22 is the only candidate, and it has
    // neither ID nor settings.
    QVERIFY(Commission::readReport(path).unfinished.isEmpty());
}

void TestCommissionPlan::appendReport() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(Commission::readReport(path).refusal.reason, Reason::None); // not there yet: empty
    Commission::Refusal why;

    // The header once, with the first row.
    QVERIFY2(Commission::appendReport(path, okRow(11), &why), qPrintable(facts(why)));
    QVERIFY2(Commission::appendReport(path, failedRow(12), &why), qPrintable(facts(why)));
    // A new report starts with the byte order mark Excel needs for UTF-8.
    QByteArray expected = "\xEF\xBB\xBF" + Commission::reportHeader() +
                          Commission::reportLine(okRow(11)) + Commission::reportLine(failedRow(12));
    QCOMPARE(fileText(path), expected);

    // A torn line, longer than the next row, is cut off before it.
    const QByteArray torn =
        Commission::reportLine(okRow(13, QStringLiteral("x\n") + QString(200, u'y')));
    // The cut falls inside the quoted tag, after its line break, so the end of the last whole row
    // cannot be found by looking for the last line break. The remains are longer than the row that
    // follows and would show behind it if the file were overwritten without being shortened.
    QVERIFY(writeText(path, expected + torn.left(150)));
    QVERIFY2(Commission::appendReport(path, okRow(14), &why), qPrintable(facts(why)));
    expected += Commission::reportLine(okRow(14));
    QCOMPARE(fileText(path), expected);
    // 12 is missing because it failed, and 13 because its torn line was removed.
    QCOMPARE(Commission::readReport(path).done, (QSet<quint8>{11, 14}));

    // An empty file, or one torn within the header, starts with the header.
    for (const QByteArray& start : {QByteArray(), Commission::reportHeader().left(20)}) {
        QVERIFY(writeText(path, start));
        QVERIFY2(Commission::appendReport(path, okRow(15), &why), qPrintable(facts(why)));
        // The piece of header is replaced, not completed, and the new start includes the byte
        // order mark that the piece lacked.
        QCOMPARE(fileText(path),
                 "\xEF\xBB\xBF" + Commission::reportHeader() + Commission::reportLine(okRow(15)));
    }

    // Another file is left as it is.
    QVERIFY(writeText(path, "station,tag\n11,a\n"));
    QVERIFY(!Commission::appendReport(path, okRow(16), &why));
    QCOMPARE(why.reason, Reason::NotAReport);
    QCOMPARE(why.line, 1);
    // The refusal must come before anything is written: a plan chosen as the report by mistake
    // keeps its bytes.
    QCOMPARE(fileText(path), QByteArray("station,tag\n11,a\n"));

    const QString nowhere = dir.filePath(QStringLiteral("missing/report.csv"));
    QVERIFY(!Commission::appendReport(nowhere, okRow(17), &why));
    QCOMPARE(why.reason, Reason::CannotWrite);
    QVERIFY(!why.text.isEmpty()); // the system's reason
    // A directory gets its own reason, so the user is told that the path is wrong rather than that
    // writing failed.
    QVERIFY(!Commission::appendReport(dir.path(), okRow(17), &why));
    QCOMPARE(why.reason, Reason::NotAFile);
    // Appending does not create missing folders: after both refusals the temporary directory has
    // no subdirectory.
    QVERIFY(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCommissionPlan)
#include "test_commissionplan.moc"
