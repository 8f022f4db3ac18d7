/*
 * Checks the FrameCodec functions in both directions: CRC calculation and checking over byte
 * arrays, and conversion between hex text and bytes. The table-driven tests take their cases from
 * a matching data slot, which Qt Test runs first, and then run once per row. BuildFrame is tested
 * last and joins the two halves, since it parses command text and appends the CRC, low byte first.
 */
#include "framecodec.h"

#include <QTest>

using namespace FrameCodec;

namespace {
QByteArray hex(const char* text) {
    // fromHex skips characters that are not hex digits, so the spaces in the vectors are harmless,
    // but a mistyped digit would vanish silently instead of failing.
    return QByteArray::fromHex(text);
}
} // namespace

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    // CRC vectors computed with an independent table-driven CRC-16/MODBUS.
    void crcVectors_data();
    void crcVectors();
    void crcOfNothing();
    void checkCrc_data();
    void checkCrc();
    void parse_data();
    void parse();
    void parseRefused_data();
    void parseRefused();
    void hexText_data();
    void hexText();
    void buildFrameRoundTrip();
    void buildFrameRefused();
};

// clang-format off
void TestFrameCodec::crcVectors_data() {
    QTest::addColumn<QByteArray>("frame"); // payload, then CRC low and high
    QTest::newRow("catalogue check") << QByteArray("123456789\x37\x4B");
    const char* frames[] = {
        "01 03 00 28 00 01 04 02",
        "00 03 00 00 00 05 84 18",
        "00 03 00 28 00 08 C5 D5",
        "01 06 01 F4 00 7F 88 24",
        "01 06 01 F4 FF 80 89 94",
        "01 03 02 00 FD 79 C5",
        "01 03 02 FF 80 F8 14",
        "01 03 02 F8 00 FB 84",
        "01 03 00 01 00 01 D5 CA",
        "01 06 00 01 01 2C D8 47",
        "00 06 00 01 00 05 19 D8",
        "00 06 02 58 00 FF 48 30",
        "01 03 02 FF FF B9 F4",
        "01 03 10 00 0A 00 00 00 00 00 00 00 00 00 00 00 00 FF FB 6E 2D",
        "01 10 02 58 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 17 3A",
        "01 10 02 58 00 08 10 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 E4 2B",
    };
    // The frame text doubles as the row name, so a failure report shows the frame itself.
    for (const char* frame : frames)
        QTest::newRow(frame) << hex(frame);
}
// clang-format on

void TestFrameCodec::crcVectors() {
    QFETCH(QByteArray, frame);
    quint8 crcL = 0;
    quint8 crcH = 0;
    // The count leaves out the two stored CRC bytes: an 8-byte frame is summed over its first 6.
    GetCRC(frame, qint16(frame.size() - 2), crcL, crcH);
    QCOMPARE(crcL, quint8(frame[frame.size() - 2]));
    QCOMPARE(crcH, quint8(frame[frame.size() - 1]));
    // CheckCRC takes the full length, CRC included, unlike GetCRC above.
    QVERIFY(CheckCRC(frame, qint16(frame.size())));
}

void TestFrameCodec::crcOfNothing() {
    quint8 crcL = 0;
    quint8 crcH = 0;
    GetCRC(hex("01 02 03"), 0, crcL, crcH);
    // With a count of 0 no byte is processed, so the CRC keeps its starting value FFFF even though
    // the array holds three bytes.
    QCOMPARE(crcL, quint8(0xFF));
    QCOMPARE(crcH, quint8(0xFF));
    // A count beyond the array covers the array and no more.
    GetCRC(hex("01 03 00 28 00 01"), 100, crcL, crcH);
    QCOMPARE(crcL, quint8(0x04));
    QCOMPARE(crcH, quint8(0x02));
}

// clang-format off
void TestFrameCodec::checkCrc_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("valid");
    const QByteArray one = hex("05");
    quint8 l = 0, h = 0;
    GetCRC(one, 1, l, h);
    // The shortest frame that can be valid: one payload byte followed by its CRC, low byte first.
    const QByteArray three = one + char(l) + char(h);
    QTest::newRow("0 bytes") << QByteArray() << 0 << false;
    // Bytes FF FF are the CRC of nothing, yet short frames are never valid.
    QTest::newRow("2 bytes of empty CRC") << hex("FF FF") << 2 << false;
    QTest::newRow("1 of 3") << three << 1 << false;
    QTest::newRow("3 bytes") << three << 3 << true;
    QTest::newRow("one bit off") << hex("01 03 02 00 FD 79 C4") << 7 << false;
    QTest::newRow("CRC high byte first") << hex("01 03 02 00 FD C5 79") << 7 << false;
    // The seven bytes form a valid frame, yet a count of 8 is refused; CheckCRC does not cut the
    // count down to the array as GetCRC does.
    QTest::newRow("count past the end") << hex("01 03 02 00 FD 79 C5") << 8 << false;
    // Only the first 8 bytes are judged, so the trailing FF does not spoil the frame.
    QTest::newRow("count shorter than the array") << hex("01 03 00 28 00 01 04 02 FF") << 8 << true;
}
// clang-format on

void TestFrameCodec::checkCrc() {
    QFETCH(QByteArray, data);
    QFETCH(int, nums);
    QFETCH(bool, valid);
    QCOMPARE(CheckCRC(data, qint16(nums)), valid);
}

// clang-format off
void TestFrameCodec::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("probe") << "00 03 00 00 00 05" << " " << hex("00 03 00 00 00 05");
    QTest::newRow("mixed case") << "5f Fb F4 fb" << " " << hex("5F FB F4 FB");
    QTest::newRow("one digit") << "5 06" << " " << hex("05 06");
    // A piece is judged by its value, not its length: 000F is 15 and fits a byte.
    QTest::newRow("leading zeros") << "000F 0001" << " " << hex("0F 01");
    QTest::newRow("outer spaces") << " 06 00 01 " << " " << hex("06 00 01");
    QTest::newRow("other delimiter") << "01,02" << "," << hex("01 02");
}
// clang-format on

void TestFrameCodec::parse() {
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(QByteArray, bytes);
    const auto parsed = GetByteArrForHexString(text, delimiter);
    // QVERIFY returns from the test on failure, so the empty optional is never dereferenced below.
    QVERIFY(parsed.has_value());
    QCOMPARE(*parsed, bytes);
}

// clang-format off
void TestFrameCodec::parseRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("only spaces") << "   ";
    // Two delimiters in a row leave an empty piece, which is refused, although spaces at the ends
    // are accepted.
    QTest::newRow("empty piece") << "01  03";
    QTest::newRow("not hex") << "01 0G";
    QTest::newRow("sign") << "01 -1";
    QTest::newRow("over FF") << "01 100";
    // Too large even for a 64-bit integer, so this covers a conversion that overflows, where 100
    // merely exceeds a byte.
    QTest::newRow("long token over FF") << "FFFFFFFFFFFFFFFFFFFFFF";
    QTest::newRow("tab is no space") << "\t01";
}
// clang-format on

void TestFrameCodec::parseRefused() {
    QFETCH(QString, text);
    QVERIFY(!GetByteArrForHexString(text, u" ").has_value());
}

// clang-format off
void TestFrameCodec::hexText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("three") << hex("0A FF 00") << "0A FF 00";
    QTest::newRow("one") << hex("05") << "05";
    // No bytes give empty text, but the way back is closed: parsing empty text is refused.
    QTest::newRow("none") << QByteArray() << "";
}
// clang-format on

void TestFrameCodec::hexText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(GetHEXString(bytes), text);
}

void TestFrameCodec::buildFrameRoundTrip() {
    const struct {
        const char* command;
        const char* crc;
    } cases[] = {
        {"01 03 00 28 00 01", "04 02"}, {"00 03 00 00 00 05", "84 18"},
        {"01 06 01 F4 00 7F", "88 24"}, {"00 03 01 F7 00 01", "35 D5"},
        {"01 03 02 58 00 01", "04 61"},
    };
    for (const auto& c : cases) {
        const auto frame = BuildFrame(QString::fromLatin1(c.command));
        QVERIFY(frame.has_value());
        // Six command bytes plus two CRC bytes.
        QCOMPARE(frame->size(), 8);
        QCOMPARE(GetHEXString(*frame),
                 QString::fromLatin1(c.command) + u' ' + QString::fromLatin1(c.crc));
    }
    // Lower-case digits build the same bytes.
    QCOMPARE(BuildFrame(u"01 06 01 f4 00 7f"), BuildFrame(u"01 06 01 F4 00 7F"));
}

void TestFrameCodec::buildFrameRefused() {
    QVERIFY(!BuildFrame(u"").has_value());
    QVERIFY(!BuildFrame(u"01 03 00 2G 00 01").has_value());
    // The double space must make the whole build fail, not yield a shorter frame with a matching
    // CRC.
    QVERIFY(!BuildFrame(u"01 03  00").has_value());
}

QTEST_APPLESS_MAIN(TestFrameCodec)
#include "test_framecodec.moc"
