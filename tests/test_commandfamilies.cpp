// Offsets, sensor types and the module's parameters, from the click to the
// wire and from the reply back into the window.
#include "consolefixture.h"
#include "offsetpanel.h"
#include "parameterpanel.h"

#include <QTemporaryDir>

namespace {

// Applies "name=value;name=value": a text box gets the text, a list the item
// of that text, or the position after '#'. Station 1 unless the setup says otherwise.
void apply(Console& c, const QString& setup) {
    // Each call starts by putting the station back to 1, so a test that calls this twice has to
    // name its own station again in the second setup. An empty setup does only this. Pairs are
    // applied from left to right, and a later pair for the same control works on what the earlier
    // one left.
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    for (const QString& pair : setup.split(u';', Qt::SkipEmptyParts)) {
        const QString name = pair.section(u'=', 0, 0);
        // Everything after the first equals sign is the value, untrimmed. A setup of "just1="
        // empties the box and "just1= " leaves one blank in it, two cases that the refusal tests
        // tell apart.
        const QString value = pair.section(u'=', 1);
        QWidget* w = c.window->findChild<QWidget*>(name);
        // A failed check here records the failure but returns only from this helper, so the
        // calling test still runs on to its own checks.
        QVERIFY2(w, qPrintable(name));
        // Line edits and combo boxes are handled; a control of another kind would be found and
        // then silently left as it is.
        if (auto* box = qobject_cast<QLineEdit*>(w)) {
            box->setText(value);
        } else if (auto* list = qobject_cast<QComboBox*>(w)) {
            // The position form reaches states that text can't: "#-1" deselects a list. Without
            // it, an editable list only has its text replaced, so the old index can survive under
            // new text, while a fixed list jumps to the matching item, or to no selection if
            // nothing matches.
            if (value.startsWith(u'#'))
                list->setCurrentIndex(value.mid(1).toInt());
            else if (list->isEditable())
                list->setCurrentText(value); // as if typed
            else
                list->setCurrentIndex(list->findText(value));
        }
    }
}

// In channel order, since offsetReset compares the boxes read in this order with the registers of
// one reply.
const char* const kOffsetBoxes[8] = {"just1", "just2", "just3", "just4",
                                     "just5", "just6", "just7", "just8"};
// The type boxes in channel order, used to check that a reset reaches all eight.
const char* const kTypeBoxes[8] = {"Array_type_CH1", "Array_type_CH2", "Array_type_CH3",
                                   "Array_type_CH4", "Array_type_CH5", "Array_type_CH6",
                                   "Array_type_CH7", "Array_type_CH8"};

} // namespace

// Every test builds its own Console, so no window, port or pending code carries over between rows.
// Most tests follow one path: fill the controls with apply, click a button by its object name,
// then look at the bytes written, the pending code, the messages shown or, once a reply is fed in,
// the controls. The two encoding tests call the panels' static functions directly and need no
// window.
class TestCommandFamilies : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, and a failure here stops the rest from
    // running.
    void initTestCase();

    // Qt Test finds the data function by its name: the test's name with _data added. Renaming one
    // without the other leaves the test without its rows.
    void offsetEncoding_data();
    void offsetEncoding();
    void stationAddressEncoding_data();
    void stationAddressEncoding();

    void frames_data();
    void frames();
    void channelWiring_data();
    void channelWiring();
    void operatorEntries_data();
    void operatorEntries();
    void decoding_data();
    void decoding();

    void offsetEntryRefused_data();
    void offsetEntryRefused();
    void offsetReset();
    void sensorTypeNotChosen_data();
    void sensorTypeNotChosen();
    void sensorTypeReset();
    void stationAddressRefused_data();
    void stationAddressRefused();
    void listWithNothingSelected();
    void rule43000();
    void readsClearTheirFields();

private:
    // A member, so that the directory outlives all the tests and is removed with the test object.
    QTemporaryDir config_;
};

void TestCommandFamilies::initTestCase() {
    QVERIFY(config_.isValid());
    // Set before a Console exists, so that configuration looked up through this variable is found
    // in the temporary directory and not in the account of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

// clang-format off
void TestCommandFamilies::offsetEncoding_data() {
    // The rows fix the rule for an offset: the number times ten, rounded half to even, as a signed
    // 16-bit value with the high byte first. For 12.7 that is 127, or 00 7F; for -12.8 it is -128,
    // or FF 80 in two's complement.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("bytes"); // empty: refused
    QTest::newRow("12.7") << "12.7" << "00 7F";
    QTest::newRow("-12.8") << "-12.8" << "FF 80";
    QTest::newRow("0") << "0" << "00 00";
    QTest::newRow("-0.5") << "-0.5" << "FF FB";
    // 1.25 gives 12.5, which goes down to the even 12 (0C), while 0.35 gives 3.5, which goes up to
    // the even 4. Rounding halves away from zero would pass the second row and fail the first with
    // 13.
    QTest::newRow("1.25 (12.5 to even)") << "1.25" << "00 0C";
    QTest::newRow("0.35 (3.5 to even)") << "0.35" << "00 04";
    // The tenths value is -0.5, which rounds to zero and has to come out as plain 00 00, with no
    // trace of the sign.
    QTest::newRow("-0.05") << "-0.05" << "00 00";
    QTest::newRow("20, outside the tooltip's range") << "20" << "00 C8";
    // The blanks around the number are accepted. 3276.7 and -3276.8 are the two ends of the signed
    // range, 32767 and -32768 tenths; one tenth further on either side is refused rather than
    // wrapped.
    QTest::newRow("3276.7") << " 3276.7 " << "7F FF";
    QTest::newRow("-3276.8") << "-3276.8" << "80 00";
    QTest::newRow("3276.8") << "3276.8" << "";
    QTest::newRow("-3276.9") << "-3276.9" << "";
    QTest::newRow("empty") << "" << "";
    // A read leaves a single blank in its box until the reply comes. Taking that for 0 would write
    // an offset nobody entered.
    QTest::newRow("blank left by a read") << " " << "";
    QTest::newRow("not a number") << "12,7" << "";
    QTest::newRow("nan") << "nan" << "";
    // The range has to be checked while the value is still floating point, because converting a
    // double this large to an integer is undefined in C++.
    QTest::newRow("far beyond 64 bits") << "1e300" << "";
}
// clang-format on

void TestCommandFamilies::offsetEncoding() {
    QFETCH(QString, entry);
    QFETCH(QString, bytes);
    // A refusal comes back as an empty optional, which value_or turns into the empty string that
    // the refused rows expect.
    QCOMPARE(OffsetPanel::EncodeOffset(entry).value_or(QString()), bytes);
}

// clang-format off
void TestCommandFamilies::stationAddressEncoding_data() {
    // Here the value is a whole number from 0 to 65535, unsigned, high byte first: 300 is 01 2C.
    // Halves again go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("5") << "5" << "00 05";
    QTest::newRow("300") << "300" << "01 2C";
    QTest::newRow("2.5") << "2.5" << "00 02";
    QTest::newRow("3.5") << "3.5" << "00 04";
    QTest::newRow("65535") << "65535" << "FF FF";
    QTest::newRow("65536 would write station 0") << "65536" << "";
    QTest::newRow("-1") << "-1" << "";
    // This is 2 to the power of 32, whose low 32 bits are all zero. A check made after narrowing
    // to 32 bits would see a valid 0.
    QTest::newRow("beyond 32 bits") << "4294967296" << "";
    QTest::newRow("blank") << " " << "";
    QTest::newRow("text") << "COM1" << "";
}
// clang-format on

void TestCommandFamilies::stationAddressEncoding() {
    QFETCH(QString, entry);
    QFETCH(QString, bytes);
    QCOMPARE(ParameterPanel::EncodeStationAddress(entry).value_or(QString()), bytes);
}

// clang-format off
void TestCommandFamilies::frames_data() {
    // The frames are Modbus RTU: station, function, register and count or value with the high byte
    // first, then the CRC with its low byte first. Function 03 reads, 06 writes one register and
    // 10 writes several. The code column is what PendingCmd must hold after the click: a number of
    // its own for each kind of read, 0 for a write.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    // Offsets
    QTest::newRow("offset CH1 12.7") << "Command3" << "just1=12.7" << bytes("01 06 01 F4 00 7F 88 24") << 0;
    QTest::newRow("offset CH1 -12.8") << "Command3" << "just1=-12.8" << bytes("01 06 01 F4 FF 80 89 94") << 0;
    // Channel n sits at register 01F4 plus n - 1, so CH4 is 01F7. The value is 12.5 tenths rounded
    // to the even 12, 0C.
    QTest::newRow("offset CH4 1.25") << "Command17" << "just4=1.25" << bytes("01 06 01 F7 00 0C 39 C1") << 0;
    QTest::newRow("read offset CH1") << "Command2" << "" << bytes("01 03 01 F4 00 01 C4 04") << 31;
    // The station comes from the box at the time of the click: apply first sets 1, then this row's
    // 9 replaces it and leads the frame.
    QTest::newRow("read offset CH4 at the box's station") << "Command18" << "Slaveaddr=9" << bytes("09 03 01 F7 00 01 35 4C") << 34;
    QTest::newRow("read all offsets") << "Command22" << "" << bytes("01 03 01 F4 00 08 04 02") << 39;
    // After the count 00 08 comes the byte count 10, which is 16 in hexadecimal, two for each
    // channel. The first value is 1.0 as 00 0A and the last is -0.5 as FF FB, so a reversed
    // channel order would show.
    QTest::newRow("write all offsets") << "Command19" << "just1=1;just2=0;just3=0;just4=0;just5=0;just6=0;just7=0;just8=-0.5" << bytes("01 10 01 F4 00 08 10 00 0A 00 00 00 00 00 00 00 00 00 00 00 00 FF FB 26 09") << 0;
    // Sensor types
    QTest::newRow("read type CH1") << "Command27" << "" << bytes("01 03 02 58 00 01 04 61") << 20;
    QTest::newRow("read all types") << "Command54" << "" << bytes("01 03 02 58 00 08 C4 67") << 28;
    QTest::newRow("type CH3 PT1000") << "Command43" << "Array_type_CH3=#1" << bytes("01 06 02 5A 00 01 69 A1") << 0;
    // The type is given by its text here and not by position, and must lead to the same value 1 as
    // picking the item does.
    QTest::newRow("typed PT1000 counts") << "Command26" << "Slaveaddr=7;Array_type_CH1=PT1000" << bytes("07 06 02 58 00 01 C8 07") << 0;
    QTest::newRow("all types PT100") << "Command55" << "Array_type_CH1=#0;Array_type_CH2=#0;Array_type_CH3=#0;Array_type_CH4=#0;"
           "Array_type_CH5=#0;Array_type_CH6=#0;Array_type_CH7=#0;Array_type_CH8=#0" << bytes("01 10 02 58 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 17 3A") << 0;
    // Alternating types make a shift by one channel visible, which the row with eight equal values
    // can't show.
    QTest::newRow("all types mixed") << "Command55" << "Array_type_CH1=#0;Array_type_CH2=#1;Array_type_CH3=#0;Array_type_CH4=#1;"
           "Array_type_CH5=#0;Array_type_CH6=#1;Array_type_CH7=#0;Array_type_CH8=#1" << bytes("01 10 02 58 00 08 10 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 E4 2B") << 0;
    // Station address, rates, parity, stop bits, ID, restart, module temperature
    QTest::newRow("read station address") << "Command20" << "" << bytes("01 03 00 01 00 01 D5 CA") << 9;
    // Two addresses are in play: Slaveaddr is the station the frame is sent to, and fhGPRSaddr is
    // the new address written to register 0001.
    QTest::newRow("station address 5") << "Command21" << "fhGPRSaddr=5" << bytes("01 06 00 01 00 05 18 09") << 0;
    QTest::newRow("station address 300") << "Command21" << "fhGPRSaddr=300" << bytes("01 06 00 01 01 2C D8 47") << 0;
    QTest::newRow("station address 2.5") << "Command21" << "fhGPRSaddr=2.5" << bytes("01 06 00 01 00 02 59 CB") << 0;
    QTest::newRow("station address 3.5") << "Command21" << "fhGPRSaddr=3.5" << bytes("01 06 00 01 00 04 D9 C9") << 0;
    // Station 0 is the Modbus broadcast address. It is accepted as a target and goes out as the
    // first byte 00.
    QTest::newRow("station address to station 0") << "Command21" << "Slaveaddr=0;fhGPRSaddr=5" << bytes("00 06 00 01 00 05 19 D8") << 0;
    // The value written is the position in the rate list, not the rate: 9600 is position 5 and
    // 115200 is position 11, 0B. Inserting or sorting items would change what the module is told.
    QTest::newRow("baud 9600") << "Command6" << "bt=9600" << bytes("01 06 00 03 00 05 B9 C9") << 0;
    QTest::newRow("baud 115200") << "Command6" << "bt=115200" << bytes("01 06 00 03 00 0B 38 0D") << 0;
    QTest::newRow("baud unsupported") << "Command6" << "bt=#0" << bytes("01 06 00 03 00 00 79 CA") << 0;
    QTest::newRow("read baud") << "Command7" << "" << bytes("01 03 00 03 00 01 74 0A") << 10;
    QTest::newRow("read parity") << "Command57" << "" << bytes("01 03 00 23 00 01 75 C0") << 51;
    QTest::newRow("parity NONE") << "Command60" << "usart_PS=NONE" << bytes("01 06 00 23 00 00 78 00") << 0;
    QTest::newRow("stop bits 2.0") << "Command64" << "usart_stop=2.0" << bytes("01 06 00 22 00 02 A8 01") << 0;
    QTest::newRow("read random ID") << "Command58" << "" << bytes("01 03 00 21 00 01 D4 00") << 15;
    // The frame column holds the second of two writes for this button; the test treats the rate
    // read that goes out first separately.
    QTest::newRow("restart") << "Command59" << "" << bytes("01 06 00 25 A5 5A 63 6A") << 0;
    QTest::newRow("module temperature") << "Command25" << "" << bytes("01 03 00 05 00 01 94 0B") << 8;
}
// clang-format on

void TestCommandFamilies::frames() {
    QFETCH(QString, button);
    QFETCH(QString, setup);
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    Console c;
    c.create();
    c.openPort();
    // 77 is not the expected code of any row, so a click that left the pending code alone would
    // fail, also in the rows that expect 0.
    c.window->engine().PendingCmd = PendingCode(77);
    apply(c, setup);
    c.click(qPrintable(button));
    if (button == QLatin1String("Command59")) {
        // The stored rate is asked for first, to follow the module to it;
        // a silent module still gets its restart frame, as it was.
        QCOMPARE(c.sio.writes.first().bytes, bytes("01 03 00 03 00 01 74 0A"));
        // No reply is fed in, so the rate read has to run out on the test's clock before the
        // restart goes out. Without this step the last write would still be the rate read.
        c.clock.advance(3000);
    } else {
        // One click, one frame: a repeated or additional request fails here even if the last frame
        // is right.
        QCOMPARE(c.sio.writes.size(), 1);
    }
    QCOMPARE(c.lastWrite(), frame);
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(code));
    QVERIFY(c.prompter.shown.isEmpty());
}

// One row per button of the eight channels: their names are irregular, and a
// swapped pair shows as a frame, a code or a box off by one channel. Each
// write row puts a value of its own in its box; each read row's reply must
// land in its box alone. Station 5.
// clang-format off
void TestCommandFamilies::channelWiring_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("entry"); // a write's entry in its box
    const QByteArray temperature = bytes("05 03 02 00 FD 88 05"); // 25.3
    const QByteArray offset = bytes("05 03 02 00 7F 08 64");      // 12.7
    const QByteArray type = bytes("05 03 02 00 01 88 44");        // PT1000
    // The eight temperatures are at registers 0028 to 002F, one per channel in order.
    QTest::newRow("read CH1") << "Command8" << bytes("05 03 00 28 00 01 05 86") << 2 << "CH1" << "";
    QTest::newRow("read CH2") << "Command9" << bytes("05 03 00 29 00 01 54 46") << 3 << "CH2" << "";
    QTest::newRow("read CH3") << "Command10" << bytes("05 03 00 2A 00 01 A4 46") << 4 << "CH3" << "";
    QTest::newRow("read CH4") << "Command11" << bytes("05 03 00 2B 00 01 F5 86") << 5 << "CH4" << "";
    // Neither the button numbers nor the codes run on from CH4. The buttons count down from 31 to
    // 28 while the registers count up, and the codes jump from 5 to 11; 8, 9 and 10 are the reads
    // of module temperature, station address and rate.
    QTest::newRow("read CH5") << "Command31" << bytes("05 03 00 2C 00 01 44 47") << 11 << "CH5" << "";
    QTest::newRow("read CH6") << "Command30" << bytes("05 03 00 2D 00 01 15 87") << 12 << "CH6" << "";
    QTest::newRow("read CH7") << "Command29" << bytes("05 03 00 2E 00 01 E5 87") << 13 << "CH7" << "";
    QTest::newRow("read CH8") << "Command28" << bytes("05 03 00 2F 00 01 B4 47") << 14 << "CH8" << "";
    // Registers 01F4 to 01FB and codes 31 to 38 both rise with the channel, but the buttons follow
    // no such order.
    QTest::newRow("read offset CH1") << "Command2" << bytes("05 03 01 F4 00 01 C5 80") << 31 << "just1" << "";
    QTest::newRow("read offset CH2") << "Command14" << bytes("05 03 01 F5 00 01 94 40") << 32 << "just2" << "";
    QTest::newRow("read offset CH3") << "Command16" << bytes("05 03 01 F6 00 01 64 40") << 33 << "just3" << "";
    QTest::newRow("read offset CH4") << "Command18" << bytes("05 03 01 F7 00 01 35 80") << 34 << "just4" << "";
    QTest::newRow("read offset CH5") << "Command39" << bytes("05 03 01 F8 00 01 05 83") << 35 << "just5" << "";
    QTest::newRow("read offset CH6") << "Command36" << bytes("05 03 01 F9 00 01 54 43") << 36 << "just6" << "";
    QTest::newRow("read offset CH7") << "Command34" << bytes("05 03 01 FA 00 01 A4 43") << 37 << "just7" << "";
    QTest::newRow("read offset CH8") << "Command32" << bytes("05 03 01 FB 00 01 F5 83") << 38 << "just8" << "";
    // The entries 0.1 to 0.8 become the values 1 to 8, so the register shows which channel was
    // addressed and the value shows which box was read.
    QTest::newRow("write offset CH1") << "Command3" << bytes("05 06 01 F4 00 01 09 80") << 0 << "just1" << "0.1";
    QTest::newRow("write offset CH2") << "Command13" << bytes("05 06 01 F5 00 02 18 41") << 0 << "just2" << "0.2";
    QTest::newRow("write offset CH3") << "Command15" << bytes("05 06 01 F6 00 03 29 81") << 0 << "just3" << "0.3";
    QTest::newRow("write offset CH4") << "Command17" << bytes("05 06 01 F7 00 04 39 83") << 0 << "just4" << "0.4";
    QTest::newRow("write offset CH5") << "Command38" << bytes("05 06 01 F8 00 05 C8 40") << 0 << "just5" << "0.5";
    QTest::newRow("write offset CH6") << "Command37" << bytes("05 06 01 F9 00 06 D9 81") << 0 << "just6" << "0.6";
    QTest::newRow("write offset CH7") << "Command35" << bytes("05 06 01 FA 00 07 E8 41") << 0 << "just7" << "0.7";
    QTest::newRow("write offset CH8") << "Command33" << bytes("05 06 01 FB 00 08 F9 85") << 0 << "just8" << "0.8";
    QTest::newRow("read type CH1") << "Command27" << bytes("05 03 02 58 00 01 05 E5") << 20 << "Array_type_CH1" << "";
    QTest::newRow("read type CH2") << "Command40" << bytes("05 03 02 59 00 01 54 25") << 21 << "Array_type_CH2" << "";
    QTest::newRow("read type CH3") << "Command42" << bytes("05 03 02 5A 00 01 A4 25") << 22 << "Array_type_CH3" << "";
    QTest::newRow("read type CH4") << "Command44" << bytes("05 03 02 5B 00 01 F5 E5") << 23 << "Array_type_CH4" << "";
    QTest::newRow("read type CH5") << "Command46" << bytes("05 03 02 5C 00 01 44 24") << 24 << "Array_type_CH5" << "";
    QTest::newRow("read type CH6") << "Command48" << bytes("05 03 02 5D 00 01 15 E4") << 25 << "Array_type_CH6" << "";
    QTest::newRow("read type CH7") << "Command50" << bytes("05 03 02 5E 00 01 E5 E4") << 26 << "Array_type_CH7" << "";
    QTest::newRow("read type CH8") << "Command52" << bytes("05 03 02 5F 00 01 B4 24") << 27 << "Array_type_CH8" << "";
    // All rows write the same value, yet a wrong box still shows: the other seven have no type
    // chosen, so reading one of them would bring up the message instead of a frame.
    QTest::newRow("write type CH1") << "Command26" << bytes("05 06 02 58 00 01 C9 E5") << 0 << "Array_type_CH1" << "PT1000";
    QTest::newRow("write type CH2") << "Command41" << bytes("05 06 02 59 00 01 98 25") << 0 << "Array_type_CH2" << "PT1000";
    QTest::newRow("write type CH3") << "Command43" << bytes("05 06 02 5A 00 01 68 25") << 0 << "Array_type_CH3" << "PT1000";
    QTest::newRow("write type CH4") << "Command45" << bytes("05 06 02 5B 00 01 39 E5") << 0 << "Array_type_CH4" << "PT1000";
    QTest::newRow("write type CH5") << "Command47" << bytes("05 06 02 5C 00 01 88 24") << 0 << "Array_type_CH5" << "PT1000";
    QTest::newRow("write type CH6") << "Command49" << bytes("05 06 02 5D 00 01 D9 E4") << 0 << "Array_type_CH6" << "PT1000";
    QTest::newRow("write type CH7") << "Command51" << bytes("05 06 02 5E 00 01 29 E4") << 0 << "Array_type_CH7" << "PT1000";
    QTest::newRow("write type CH8") << "Command53" << bytes("05 06 02 5F 00 01 78 24") << 0 << "Array_type_CH8" << "PT1000";
}
// clang-format on

void TestCommandFamilies::channelWiring() {
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    QFETCH(QString, box);
    QFETCH(QString, entry);
    Console c;
    c.create();
    c.openPort();
    c.window->engine().PendingCmd = PendingCode(77);
    apply(c, QStringLiteral("Slaveaddr=5"));
    // Every box of the family holds something else; type boxes read "请选择".
    const QString family = box.left(box.size() - 1);
    // Only the type boxes have names that start with this letter; the families CH and just are
    // line edits. Type boxes are left unchosen and not filled.
    const bool types = family.startsWith(u'A');
    // 9.9 would be sent as 99 tenths, 00 63, which no row expects, so a write that takes its value
    // from a neighbouring box fails on the frame. This has to come before the row's own entry, or
    // it would overwrite it.
    for (int n = 1; n <= 8; ++n) {
        if (!types)
            c.get<QLineEdit>(qPrintable(family + QString::number(n)))->setText("9.9");
    }
    // The station is named again because apply sets it back to 1 on every call.
    if (!entry.isEmpty())
        apply(c, "Slaveaddr=5;" + box + u'=' + entry);

    c.click(qPrintable(button));
    QCOMPARE(c.lastWrite(), frame);
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(code));
    QVERIFY(c.prompter.shown.isEmpty());
    // Code 0 marks the write rows, which have no reply to follow into a box.
    if (code == 0)
        return;

    // The reply lands in this box and no other.
    const QByteArray reply = types                           ? bytes("05 03 02 00 01 88 44")
                             : family == QLatin1String("CH") ? bytes("05 03 02 00 FD 88 05")
                                                             : bytes("05 03 02 00 7F 08 64");
    // The texts belong to the replies above: 00 FD is 253 tenths, shown as 25.3, 00 7F is 127
    // tenths, shown as 12.7, and 00 01 is PT1000.
    const QString shown = types ? "PT1000" : family == QLatin1String("CH") ? "25.3" : "12.7";
    c.reply(reply);
    for (int n = 1; n <= 8; ++n) {
        const QString name = family + QString::number(n);
        const QString text =
            types ? c.combo(qPrintable(name))->currentText() : c.text(qPrintable(name));
        // The seven other boxes must still show what they held before the click, so both blanking
        // and filling a wrong box are caught.
        QCOMPARE(text, name == box ? shown
                       : types     ? QStringLiteral("请选择")
                                   : QStringLiteral("9.9"));
    }
}

// Whatever the operator types or leaves: the frame its rules define, or no
// frame and the message that says why. Station 1 unless the row sets it.
// clang-format off
void TestCommandFamilies::operatorEntries_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing may be sent
    QTest::addColumn<QString>("message");
    const QString station = QStringLiteral("站地址必须是0到255之间的整数!");
    const QString offset = QStringLiteral("CH1的偏移值无效：请输入-3276.8到3276.7之间的数字!");
    const QString module = QStringLiteral("模块站地址必须是0到65535之间的整数!");
    // The line break at the end is part of the message, and the test compares whole texts.
    const QString choose = QStringLiteral("请先选择\r\n");
    // The station box, read through 读取CH1.
    for (const char* entry : {"", " ", "abc", "1e300", "-1", "255.5", "256", "nan", "inf", "0x10", "1,5", "１"})
        QTest::addRow("station \"%s\"", entry) << "Command8" << QStringLiteral("Slaveaddr=") + entry << QByteArray() << station;
    QTest::newRow("station 2.5") << "Command8" << "Slaveaddr=2.5" << bytes("02 03 00 28 00 01 04 31") << "";
    QTest::newRow("station 3.5") << "Command8" << "Slaveaddr=3.5" << bytes("04 03 00 28 00 01 04 57") << "";
    // The range applies to the rounded number: 255.4 becomes 255 and goes out as FF, while 255.5
    // in the loop above becomes 256 and is refused. The blanks around the entry do no harm.
    QTest::newRow("station 255.4") << "Command8" << "Slaveaddr= 255.4 " << bytes("FF 03 00 28 00 01 11 DC") << "";
    // This rounds to zero and so counts as station 0, although the entry is negative; -1 stays out
    // of range.
    QTest::newRow("station -0.4") << "Command8" << "Slaveaddr=-0.4" << bytes("00 03 00 28 00 01 05 D3") << "";
    // An offset box, written with its 设置.
    for (const char* entry : {"", " ", "abc", "3276.8", "-3276.9", "1e300", "-1e300", "nan", "12.7.1"})
        QTest::addRow("offset \"%s\"", entry) << "Command3" << QStringLiteral("just1=") + entry << QByteArray() << offset;
    QTest::newRow("offset 12.7") << "Command3" << "just1=12.7" << bytes("01 06 01 F4 00 7F 88 24") << "";
    QTest::newRow("offset -12.8") << "Command3" << "just1=-12.8" << bytes("01 06 01 F4 FF 80 89 94") << "";
    QTest::newRow("offset 3276.7") << "Command3" << "just1=3276.7" << bytes("01 06 01 F4 7F FF A9 B4") << "";
    QTest::newRow("offset -3276.8") << "Command3" << "just1=-3276.8" << bytes("01 06 01 F4 80 00 A8 04") << "";
    // Half a tenth goes to the even 0, so a valid frame with value 0 is sent and no message
    // appears.
    QTest::newRow("offset 0.05 to even") << "Command3" << "just1=0.05" << bytes("01 06 01 F4 00 00 C9 C4") << "";
    QTest::newRow("offset CH8 -0.5") << "Command33" << "just8=-0.5" << bytes("01 06 01 FB FF FB F9 B4") << "";
    // The offset itself is fine, so the one message must be about the station, and the write must
    // not go out to some default station.
    QTest::newRow("offset, bad station") << "Command3" << "Slaveaddr=x;just1=1" << QByteArray() << station;
    // The module's station address, written with 设置.
    for (const char* entry : {"", " ", "abc", "-1", "65536", "65535.5", "1e300"})
        QTest::addRow("module station \"%s\"", entry) << "Command21" << QStringLiteral("fhGPRSaddr=") + entry << QByteArray() << module;
    // The highest address that fits. 65535.5 is refused in the loop above because it rounds to
    // 65536.
    QTest::newRow("module station 65535") << "Command21" << "fhGPRSaddr=65535" << bytes("01 06 00 01 FF FF D9 BA") << "";
    QTest::newRow("module station 2.5") << "Command21" << "fhGPRSaddr=2.5" << bytes("01 06 00 01 00 02 59 CB") << "";
    QTest::newRow("module station 0") << "Command21" << "fhGPRSaddr=0" << bytes("01 06 00 01 00 00 D8 0A") << "";
    // A type box: picked, typed, or left at "请选择".
    QTest::newRow("type left") << "Command26" << "" << QByteArray() << choose;
    // Type names are matched with their case, so pt100 counts as nothing chosen.
    QTest::newRow("type typed in lower case") << "Command26" << "Array_type_CH1=pt100" << QByteArray() << choose;
    QTest::newRow("type typed blank") << "Command26" << "Array_type_CH1= " << QByteArray() << choose;
    QTest::newRow("type typed PT1000") << "Command26" << "Array_type_CH1=PT1000" << bytes("01 06 02 58 00 01 C8 61") << "";
    QTest::newRow("type picked PT100") << "Command26" << "Array_type_CH1=#0" << bytes("01 06 02 58 00 00 09 A1") << "";
    // The parameter lists: nothing picked, or an item.
    QTest::newRow("baud none") << "Command6" << "bt=#-1" << QByteArray() << choose;
    // Selecting 43000 moves the list to 9600, so the frame carries position 5 and not 8.
    QTest::newRow("baud 43000 becomes 9600") << "Command6" << "bt=43000" << bytes("01 06 00 03 00 05 B9 C9") << "";
    QTest::newRow("parity none") << "Command60" << "usart_PS=#-1" << QByteArray() << choose;
    QTest::newRow("parity EVEN") << "Command60" << "usart_PS=EVEN" << bytes("01 06 00 23 00 02 F9 C1") << "";
    QTest::newRow("stop bits none") << "Command64" << "usart_stop=#-1" << QByteArray() << choose;
    QTest::newRow("stop bits 1.5") << "Command64" << "usart_stop=1.5" << bytes("01 06 00 22 00 01 E8 00") << "";
}
// clang-format on

void TestCommandFamilies::operatorEntries() {
    QFETCH(QString, button);
    QFETCH(QString, setup);
    QFETCH(QByteArray, frame);
    QFETCH(QString, message);
    Console c;
    c.create();
    c.openPort();
    apply(c, setup);
    c.click(qPrintable(button));
    // An empty frame column stands for a refusal, and then not a single byte may have been
    // written.
    QCOMPARE(c.sio.writes.size(), frame.isEmpty() ? 0 : 1);
    if (!frame.isEmpty())
        QCOMPARE(c.lastWrite(), frame);
    // The whole list is compared, so a second message for the same click fails as well.
    QCOMPARE(c.prompter.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    c.clock.advance(2000); // and nothing goes out later either
    QCOMPARE(c.sio.writes.size(), frame.isEmpty() ? 0 : 1);
}

// clang-format off
void TestCommandFamilies::decoding_data() {
    QTest::addColumn<QString>("button"); // the read
    QTest::addColumn<QString>("setup");  // state before the read
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown"); // text of the box or list afterwards
    // Offsets: tenths text, no error value.
    QTest::newRow("offset -12.8") << "Command18" << "" << bytes("01 03 02 FF 80 F8 14") << "just4" << "-12.8";
    // F8 00 is -2048 tenths and an ordinary offset of -204.8. The same bytes as a module
    // temperature, in the last row, stand for an error.
    QTest::newRow("offset F8 00") << "Command2" << "" << bytes("01 03 02 F8 00 FB 84") << "just1" << "-204.8";
    // Function 83 is 03 with the top bit set, the Modbus form of an error reply. It fills nothing,
    // so the blank that the click put in the box remains.
    QTest::newRow("offset exception reply") << "Command2" << "" << bytes("01 83 02 C0 F1") << "just1" << " ";
    // Sensor types: a single read takes the whole register.
    QTest::newRow("type 1") << "Command27" << "" << bytes("01 03 02 00 01 79 84") << "Array_type_CH1" << "PT1000";
    // PT100 is picked beforehand to show that an unknown type value leaves the earlier choice in
    // place.
    QTest::newRow("type 2 is none") << "Command27" << "Array_type_CH1=#0" << bytes("01 03 02 00 02 39 85") << "Array_type_CH1" << "PT100";
    // The low byte alone is 00 and would select PT100. Starting from PT1000 makes that mistake
    // visible.
    QTest::newRow("type 0x0100 is none") << "Command27" << "Array_type_CH1=#1" << bytes("01 03 02 01 00 B9 D4") << "Array_type_CH1" << "PT1000";
    // ... the read of all takes each low byte.
    QTest::newRow("all types, CH3 0x0100") << "Command54" << "Array_type_CH3=#1" << bytes("01 03 10 00 00 00 01 01 00 00 01 00 00 00 00 00 00 00 01 D7 4B") << "Array_type_CH3" << "PT100";
    // Two registers where eight were asked: no reply to the read, nothing taken.
    QTest::newRow("all types, short reply") << "Command54" << "" << bytes("01 03 04 00 01 00 01 6A 33") << "Array_type_CH3" << "请选择";
    // CH2's value is present in the two registers that came, and it is still not used: the reply
    // is dropped as a whole, not taken as far as it goes.
    QTest::newRow("all types, short reply CH2") << "Command54" << "" << bytes("01 03 04 00 01 00 01 6A 33") << "Array_type_CH2" << "请选择";
    // Parameters
    QTest::newRow("station address") << "Command20" << "" << bytes("01 03 02 00 05 78 47") << "fhGPRSaddr" << "5";
    // Rate rows start from position 2, so the expected text can't simply be left over from before
    // the read.
    QTest::newRow("baud 9600") << "Command7" << "bt=#2" << bytes("01 03 02 00 05 78 47") << "bt" << "9600";
    // Value 8 is the position of 43000, which the list turns into 9600 here just as it does for a
    // choice by hand.
    QTest::newRow("baud 43000 becomes 9600") << "Command7" << "bt=#2" << bytes("01 03 02 00 08 B9 82") << "bt" << "9600";
    QTest::newRow("baud high byte ignored") << "Command7" << "bt=#2" << bytes("01 03 02 01 05 79 D7") << "bt" << "9600";
    // 0C is 12, one past the last position 11, and the list then shows 1200.
    QTest::newRow("baud out of range") << "Command7" << "bt=#2" << bytes("01 03 02 00 0C B8 41") << "bt" << "1200";
    QTest::newRow("baud 115200") << "Command7" << "" << bytes("01 03 02 00 0B F9 83") << "bt" << "115200";
    QTest::newRow("parity EVEN") << "Command57" << "usart_PS=ODD" << bytes("01 03 02 00 02 39 85") << "usart_PS" << "EVEN";
    // An unknown parity value ends with no item selected, not with the ODD that was there before.
    QTest::newRow("parity out of range") << "Command57" << "usart_PS=ODD" << bytes("01 03 02 00 03 F8 45") << "usart_PS" << "";
    QTest::newRow("stop bits 2.0") << "Command65" << "" << bytes("01 03 02 00 02 39 85") << "usart_stop" << "2.0";
    QTest::newRow("ID 4660") << "Command58" << "" << bytes("01 03 02 12 34 B5 33") << "random_ID" << "4660";
    // The ID is shown as an unsigned decimal number, so FF FF is 65535 and not -1.
    QTest::newRow("ID 65535") << "Command58" << "" << bytes("01 03 02 FF FF B9 F4") << "random_ID" << "65535";
    QTest::newRow("module 25.3") << "Command25" << "" << bytes("01 03 02 00 FD 79 C5") << "NtcTemp" << "25.3";
    QTest::newRow("module -0.5") << "Command25" << "" << bytes("01 03 02 FF FB B8 37") << "NtcTemp" << "-0.5";
    // For this field F8 00 is the error value, shown as a word instead of -204.8.
    QTest::newRow("module error value") << "Command25" << "" << bytes("01 03 02 F8 00 FB 84") << "NtcTemp" << "错误";
}
// clang-format on

void TestCommandFamilies::decoding() {
    QFETCH(QString, button);
    QFETCH(QString, setup);
    QFETCH(QByteArray, reply);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    Console c;
    c.create();
    c.openPort();
    // The earlier state goes in before the click, because some reads clear their field at the
    // click and others keep it.
    apply(c, setup);
    c.click(qPrintable(button));
    c.reply(reply);
    QWidget* w = c.window->findChild<QWidget*>(control);
    if (auto* box = qobject_cast<QLineEdit*>(w))
        QCOMPARE(box->text(), shown);
    else
        QCOMPARE(qobject_cast<QComboBox*>(w)->currentText(), shown);
    // The bytes end up in the log for every row, including the error reply and the short ones
    // whose content is not used.
    QVERIFY(c.log().endsWith(QString::fromLatin1(reply.toHex(' ').toUpper()) + u'\n'));
}

// clang-format off
void TestCommandFamilies::offsetEntryRefused_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("channel");
    QTest::newRow("CH1 empty") << "Command3" << "just1=" << "CH1";
    QTest::newRow("CH2 blank") << "Command13" << "just2= " << "CH2";
    QTest::newRow("CH8 too large") << "Command33" << "just8=3276.8" << "CH8";
    // One bad box stops the write of all eight channels, and the message names that channel.
    QTest::newRow("all with CH5 not a number") << "Command19" << "just5=x" << "CH5";
}
// clang-format on

void TestCommandFamilies::offsetEntryRefused() {
    QFETCH(QString, button);
    QFETCH(QString, setup);
    QFETCH(QString, channel);
    Console c;
    c.create();
    c.openPort();
    apply(c, setup);
    c.click(qPrintable(button));
    QVERIFY(c.sio.writes.isEmpty());
    QCOMPARE(c.prompter.shown.size(), 1);
    // The channel in the message tells the operator which of the eight boxes to correct.
    QVERIFY(c.prompter.shown[0].text.contains(channel));
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(0));
}

void TestCommandFamilies::offsetReset() {
    Console c;
    c.create();
    c.openPort();
    // A code as if a read were under way. The reset works on the boxes alone, so this must still
    // be there after the click.
    c.window->engine().PendingCmd = PendingCode(33);
    for (const char* box : kOffsetBoxes)
        c.get<QLineEdit>(box)->setText(" ");
    c.click("Command24");
    for (const char* box : kOffsetBoxes)
        QCOMPARE(c.text(box), QStringLiteral("0"));
    QVERIFY(c.sio.writes.isEmpty());
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(33));
    // Reading all blanks the boxes; the reply fills them in order.
    c.click("Command22");
    // The reply has eight registers: 00 0A is 10 tenths, shown as 1 with no decimal, and FF FB at
    // the end is -0.5. Different first and last values prove the order of the boxes.
    c.reply(bytes("01 03 10 00 0A 00 00 00 00 00 00 00 00 00 00 00 00 FF FB 6E 2D"));
    QStringList shown;
    for (const char* box : kOffsetBoxes)
        shown.append(c.text(box));
    QCOMPARE(shown, QStringList({"1", "0", "0", "0", "0", "0", "0", "-0.5"}));
}

// clang-format off
void TestCommandFamilies::sensorTypeNotChosen_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("setup");
    QTest::newRow("请选择") << "Command26" << "";
    // PT1000 is picked first and then other text is put in its place, so a write that trusted an
    // index left from the pick would go wrong.
    QTest::newRow("typed text that is no type") << "Command26" << "Array_type_CH1=#1;Array_type_CH1=PT10";
    QTest::newRow("case matters") << "Command41" << "Array_type_CH2=pt1000";
    // CH7 is missing from the setup on purpose. One unchosen box must hold back the whole block,
    // even though the other seven are valid.
    QTest::newRow("all, CH7 not chosen") << "Command55" << "Array_type_CH1=#0;Array_type_CH2=#0;Array_type_CH3=#0;Array_type_CH4=#0;"
           "Array_type_CH5=#0;Array_type_CH6=#0;Array_type_CH8=#0";
}
// clang-format on

void TestCommandFamilies::sensorTypeNotChosen() {
    QFETCH(QString, button);
    QFETCH(QString, setup);
    Console c;
    c.create();
    c.openPort();
    apply(c, setup);
    c.click(qPrintable(button));
    QVERIFY(c.sio.writes.isEmpty()); // no 00 FF goes to the module
    // One message in total, also for the button that writes all eight types.
    QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("请先选择\r\n")});
    QCOMPARE(c.prompter.shown[0].icon, QMessageBox::NoIcon);
}

void TestCommandFamilies::sensorTypeReset() {
    Console c;
    c.create();
    c.openPort();
    c.click("Command56");
    for (const char* box : kTypeBoxes) {
        // The reset picks the first item as a real selection, not merely its text, and sends
        // nothing; the module changes only when a write is clicked.
        QCOMPARE(c.combo(box)->currentIndex(), 0);
        QCOMPARE(c.combo(box)->currentText(), QStringLiteral("PT100"));
    }
    QVERIFY(c.sio.writes.isEmpty());
}

// clang-format off
void TestCommandFamilies::stationAddressRefused_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " ";
    QTest::newRow("text") << "abc";
    QTest::newRow("65536") << "65536";
    QTest::newRow("-1") << "-1";
}
// clang-format on

void TestCommandFamilies::stationAddressRefused() {
    QFETCH(QString, entry);
    Console c;
    c.create();
    c.openPort();
    apply(c, QStringLiteral("fhGPRSaddr=") + entry);
    c.click("Command21");
    QVERIFY(c.sio.writes.isEmpty());
    QCOMPARE(c.prompter.shown.size(), 1);
    // The limit in the text separates this message from the one for the station box, which speaks
    // of 255.
    QVERIFY(c.prompter.shown[0].text.contains(QStringLiteral("65535")));
}

void TestCommandFamilies::listWithNothingSelected() {
    for (const char* button : {"Command6", "Command60", "Command64"}) {
        Console c;
        c.create();
        c.openPort();
        // A refused click must not disturb a read that may still be waiting, so the code set here
        // has to survive.
        c.window->engine().PendingCmd = PendingCode(15);
        c.click(button);
        QVERIFY(c.sio.writes.isEmpty());
        QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("请先选择\r\n")});
        QCOMPARE(c.window->engine().PendingCmd, PendingCode(15));
    }
    // After a parity read that got no answer the list is empty again.
    Console c;
    c.create();
    c.openPort();
    apply(c, "usart_PS=ODD");
    c.click("Command57");
    // The click clears the list at once, before any reply, so the ODD chosen above can't be
    // written back by mistake.
    QCOMPARE(c.combo("usart_PS")->currentIndex(), -1);
    c.click("Command60");
    // The one write is the parity read; the click on the write button added nothing.
    QCOMPARE(c.sio.writes.size(), 1);
}

void TestCommandFamilies::rule43000() {
    Console c;
    c.create();
    QComboBox* bt = c.combo("bt");
    // Position 8 is 43000. The change to 9600 happens during this call, so both checks below
    // already see position 5.
    bt->setCurrentIndex(8);
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    QCOMPARE(bt->currentIndex(), 5);
    // The operator picks it from the popup.
    c.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    bt->setFocus();
    QTest::keyClick(bt, Qt::Key_Down); // 9600 -> 19200
    QCOMPARE(bt->currentIndex(), 6);
    // Two steps down from 19200 pass 38400 and arrive at 43000, which sends the list back to
    // position 5. Choosing by key must obey the same rule as setting the index in code.
    QTest::keyClick(bt, Qt::Key_Down);
    QTest::keyClick(bt, Qt::Key_Down); // 38400 -> 43000 -> 9600
    QCOMPARE(bt->currentIndex(), 5);
}

void TestCommandFamilies::readsClearTheirFields() {
    Console c;
    c.create();
    c.openPort();
    // Every field gets a value that differs from its cleared state, so that what is kept and what
    // is cleared can be told apart afterwards.
    apply(c, "fhGPRSaddr=5;random_ID=77;bt=#6;usart_stop=#1;NtcTemp=20;just3=4");
    // No reply is fed in between these clicks, so the checks below see the effect of the clicks
    // alone.
    c.click("Command20");
    c.click("Command58");
    c.click("Command7");
    c.click("Command65");
    c.click("Command25");
    c.click("Command16");
    QCOMPARE(c.text("fhGPRSaddr"), QStringLiteral(" "));
    QCOMPARE(c.text("random_ID"), QStringLiteral(" "));
    // Unlike the stop bits list, the rate list keeps its selection while the read is waiting.
    QCOMPARE(c.combo("bt")->currentIndex(), 6); // kept
    QCOMPARE(c.combo("usart_stop")->currentIndex(), -1);
    QCOMPARE(c.text("NtcTemp"), QStringLiteral("20")); // kept
    QCOMPARE(c.text("just3"), QStringLiteral(" "));
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestCommandFamilies)
#include "test_commandfamilies.moc"
