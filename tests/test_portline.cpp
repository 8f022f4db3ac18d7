// The line codes: each parity and stop-bit value in every encoding, the
// serial layer's line modes both ways, and the texts.
#include "portline.h"

#include <QTest>

using Parity = PortLine::Parity;
using StopBits = PortLine::StopBits;

// Qt Test pairs each slot ending in _data with the slot of the same name without that ending and
// runs the latter once per row, so a new code needs only a new row.
class TestPortLine : public QObject {
    Q_OBJECT
private slots:
    void parityEncodings_data();
    void parityEncodings();
    void stopEncodings_data();
    void stopEncodings();
    void layerModes();
    void texts();
};

void TestPortLine::parityEncodings_data() {
    // Rows are filled in the order of these columns, and QFETCH looks a column up by name and
    // type, so a change here must be matched in every row and in the fetch.
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<int>("layer");
    QTest::addColumn<int>("module");
    QTest::addColumn<QSerialPort::Parity>("qt");
    QTest::addColumn<int>("rfc2217");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << Parity::None << 0 << 0 << QSerialPort::NoParity << 1 << "none";
    QTest::newRow("odd") << Parity::Odd << 8 << 1 << QSerialPort::OddParity << 2 << "odd";
    QTest::newRow("even") << Parity::Even << 24 << 2 << QSerialPort::EvenParity << 3 << "even";
    // Mark and space have no module code. The -1 stands for that and makes the way back expect
    // nullopt.
    QTest::newRow("mark") << Parity::Mark << 40 << -1 << QSerialPort::MarkParity << 4 << "mark";
    QTest::newRow("space") << Parity::Space << 56 << -1 << QSerialPort::SpaceParity << 5 << "space";
}

void TestPortLine::parityEncodings() {
    QFETCH(Parity, parity);
    QFETCH(int, layer);
    QFETCH(int, module);
    QFETCH(QSerialPort::Parity, qt);
    QFETCH(int, rfc2217);
    QFETCH(QString, name);
    // Matches what the layer decodes below: baud code 12 is 9600 and low bits 3 are 8 data bits,
    // so even parity comes back from 24 | 3 = 27.
    const PortLine line{9600, 8, parity, StopBits::One};
    QCOMPARE(line.mode() & Global::kParityMask, layer);
    QCOMPARE(line.moduleParity(), module);
    QCOMPARE(line.qtParity(), qt);
    QCOMPARE(int(line.rfc2217Parity()), rfc2217);
    QCOMPARE(PortLine::name(parity), name);
    // And back.
    QCOMPARE(PortLine::ofLayer(12, layer | 3), line);
    QCOMPARE(PortLine::ofQt(9600, QSerialPort::Data8, qt, QSerialPort::OneStop), line);
    // Padding and upper case, such as " EVEN ", must not matter to the parser.
    QCOMPARE(PortLine::parityNamed(QStringLiteral(" %1 ").arg(name.toUpper())), parity);
    QCOMPARE(PortLine::parityOfModule(module), module < 0 ? std::nullopt : std::optional(parity));
}

void TestPortLine::stopEncodings_data() {
    QTest::addColumn<StopBits>("stop");
    QTest::addColumn<int>("layer");
    QTest::addColumn<int>("module");
    QTest::addColumn<QSerialPort::StopBits>("qt");
    QTest::addColumn<int>("rfc2217");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << StopBits::One << 0 << 0 << QSerialPort::OneStop << 1 << "1";
    // A PC port runs 1.5 as two, which hears such a module.
    QTest::newRow("1.5") << StopBits::OneAndHalf << 4 << 1 << QSerialPort::TwoStop << 3 << "1.5";
    // Shares layer value 4 and TwoStop with 1.5, so neither can tell the two apart on the way
    // back. Only the module code and the name are checked in reverse.
    QTest::newRow("2") << StopBits::Two << 4 << 2 << QSerialPort::TwoStop << 2 << "2";
}

void TestPortLine::stopEncodings() {
    QFETCH(StopBits, stop);
    QFETCH(int, layer);
    QFETCH(int, module);
    QFETCH(QSerialPort::StopBits, qt);
    QFETCH(int, rfc2217);
    QFETCH(QString, name);
    const PortLine line{9600, 8, Parity::None, stop};
    QCOMPARE(line.mode() & Global::kStopBitsMask, layer);
    QCOMPARE(line.moduleStopBits(), module);
    QCOMPARE(line.qtStopBits(), qt);
    QCOMPARE(int(line.rfc2217StopSize()), rfc2217);
    QCOMPARE(PortLine::name(stop), name);
    QCOMPARE(PortLine::stopBitsOfModule(module), stop);
    QCOMPARE(PortLine::stopBitsNamed(name), stop);
    // One start bit, 8 data bits and the stop bits, with 1.5 counted as two: 1 + 8 + 2 = 11.
    QCOMPARE(line.bitsPerByte(), stop == StopBits::One ? 10 : 11);
}

void TestPortLine::layerModes() {
    // Every rate of the table with every data size, both ways.
    for (size_t i = 0; i < Global::BaudCodes.size(); ++i) {
        for (int bits = 5; bits <= 8; ++bits) {
            // Two stop bits (4) and even parity (24) ride along, so a field spilling into another
            // shows up; 7 data bits give 2 | 4 | 24 = 30.
            const auto line = PortLine::ofLayer(Global::BaudCodes[i], (bits - 5) | 4 | 24);
            // A failed check leaves the function here, so the lines below never dereference an
            // empty optional.
            QVERIFY(line);
            QCOMPARE(line->rate, Global::NameValue(Global::BaudNames[i]));
            QCOMPARE(line->dataBits, bits);
            QCOMPARE(line->qtDataBits(), QSerialPort::DataBits(bits));
            QCOMPARE(int(line->rfc2217DataSize()), bits);
            QCOMPARE(line->baudCode(), Global::BaudCodes[i]);
            QCOMPARE(line->mode(), (bits - 5) | 4 | 24);
        }
    }
    QCOMPARE(PortLine::ofLayer(12, 3 | 16), std::nullopt); // no such parity code
    // Unlike a bad parity code, an unknown baud code still yields a line, so a caller has to look
    // at the rate too.
    QCOMPARE(PortLine::ofLayer(20, 3)->rate, 0);           // no such baud code
    QCOMPARE((PortLine{56000}.baudCode()), qint16(-1));
    // The single letter that text() prints is not accepted as a name.
    QCOMPARE(PortLine::parityNamed(QStringLiteral("e")), std::nullopt);
    QCOMPARE(PortLine::stopBitsOfModule(3), std::nullopt);
}

void TestPortLine::texts() {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE((PortLine{9600, 8, Parity::Even, StopBits::One}.text()), QStringLiteral("9600 8E1"));
    QCOMPARE((PortLine{19200, 7, Parity::Odd, StopBits::OneAndHalf}.text()),
             QStringLiteral("19200 7O1.5"));
    QCOMPARE(PortLine::rateNames().first(), QStringLiteral("50"));
    QCOMPARE(PortLine::rateNames().last(), QStringLiteral("921600"));
    // 11 bits a byte at 8E1: 10 bytes at 9600 bit/s take 11.458 ms.
    QCOMPARE(qRound((PortLine{9600, 8, Parity::Even, StopBits::One}.wireMs(10)) * 1000), 11458);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPortLine)
#include "test_portline.moc"
