// The name serve goes by on MQTT: slugs, what --name takes, and the port's
// stable name from a by-id folder of links (a temporary one standing in
// for /dev/serial/by-id, with files standing in for the devices).
#include "servename.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs table-driven checks on four ServeName functions: each test slot takes its rows from the
// slot of the same name with _data, which Qt Test calls first. The slug, validity and default name
// tests only compare strings. The stable port name test also builds a temporary folder of files
// and links afresh for each row, since the function under test looks into a real folder. Nothing
// is kept between rows, so any one can be run alone.
class TestServeName : public QObject {
    Q_OBJECT
private slots:
    void slug_data();
    void slug();
    void valid_data();
    void valid();
    void stablePortName_data();
    void stablePortName();
    void byDefault_data();
    void byDefault();
};

void TestServeName::slug_data() {
    // Column names and types have to match the QFETCH lines in slug(): they are looked up by name
    // at run time, so the compiler does not notice a mismatch.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("slug");
    QTest::newRow("COM") << "COM9"
                         << "com9";
    QTest::newRow("device") << "/dev/ttyUSB0"
                            << "ttyusb0";
    QTest::newRow("by id") << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
                           << "usb-ftdi_ft232r-if00-port0";
    // The scheme goes, and the dots and the colon become underscores, so host and port both stay
    // in the name.
    QTest::newRow("network port") << "tcp://10.0.0.5:4001"
                                  << "10_0_0_5_4001";
    QTest::newRow("MQTT wildcards") << "a+b#c"
                                    << "a_b_c";
    // A raw string, so the backslashes stand as typed. As with the /dev paths above, only the last
    // part of the path is kept.
    QTest::newRow("Windows path") << R"(\\.\COM12)"
                                  << "com12";
}

void TestServeName::slug() {
    QFETCH(QString, text);
    QFETCH(QString, slug);
    QCOMPARE(ServeName::slug(text), slug);
}

void TestServeName::valid_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Capitals pass here although slug() would make them small.
    QTest::newRow("letters, digits, - and _") << "Hall_1-bus2" << true;
    // 64 and 65 characters sit on either side of the length limit.
    QTest::newRow("64 long") << QString(64, u'a') << true;
    QTest::newRow("65 long") << QString(65, u'a') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a topic level separator") << "hall/1" << false;
    QTest::newRow("a wildcard") << "hall+" << false;
    QTest::newRow("a space") << "hall 1" << false;
    // Letters outside ASCII are refused, so a general Unicode test for letters would be too wide
    // here.
    QTest::newRow("not ASCII") << QStringLiteral("车间1") << false;
}

void TestServeName::valid() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ServeName::valid(name), valid);
}

void TestServeName::stablePortName_data() {
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("device"); // relative: in the test's dev folder
    QTest::addColumn<QString>("stable");
    QTest::newRow("an adapter with a by-id link") << "/dev/ttyUSB0"
                                                  << "ttyUSB0"
                                                  << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    // The same device under another name gives the same result: the link is found by what it
    // points to, not by how the port was given.
    QTest::newRow("a COMn link to it") << "COM9"
                                       << "ttyUSB0"
                                       << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    QTest::newRow("the by-id link given") << "/dev/serial/by-id/usb-x"
                                          << "by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
                                          << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    // Both links of this adapter differ only in if00 and if01, so the match has to be on the exact
    // device, ttyUSB2, and not on the adapter.
    QTest::newRow("the second port of a dual adapter") << "/dev/ttyUSB2"
                                                       << "ttyUSB2"
                                                       << "usb-FTDI_Dual_RS485_FT4AB-if01-port0";
    // The device exists but no link leads to it, so the port name comes back as given, /dev/
    // included.
    QTest::newRow("a board's own port") << "/dev/ttyS0"
                                        << "ttyS0"
                                        << "/dev/ttyS0";
    QTest::newRow("a device server") << "tcp://10.0.0.5:4001"
                                     << "tcp://10.0.0.5:4001"
                                     << "tcp://10.0.0.5:4001";
    // ttyUSB7 is never created in the test's folder; a device that cannot be found falls back to
    // the given name.
    QTest::newRow("a device gone") << "COM4"
                                   << "ttyUSB7"
                                   << "COM4";
}

void TestServeName::stablePortName() {
    QFETCH(QString, portName);
    QFETCH(QString, device);
    QFETCH(QString, stable);
    // dev/ttyUSB0, ttyUSB1, ttyUSB2, ttyS0 and by-id's links to three of them.
    QTemporaryDir dev;
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS0"}) {
        QFile f(dev.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dev.path()).mkdir(QStringLiteral("by-id")));
    const QString byId = dev.filePath(QStringLiteral("by-id"));
    // Targets are relative to the folder the link is in: ../ttyUSB0 seen from by-id is ttyUSB0 in
    // the temporary folder. The first entry spells out std::pair because the list's element type
    // is deduced from it.
    for (const auto& [link, target] :
         {std::pair{"usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "../ttyUSB0"},
          {"usb-FTDI_Dual_RS485_FT4AB-if00-port0", "../ttyUSB1"},
          {"usb-FTDI_Dual_RS485_FT4AB-if01-port0", "../ttyUSB2"}})
        QVERIFY(QFile::link(QString::fromLatin1(target),
                            QDir(byId).filePath(QString::fromLatin1(link))));
    // The device server's address holds a colon and is passed on untouched; the other devices are
    // placed in the temporary folder, so ttyS0 becomes its path there.
    const QString path = device.contains(u':') ? device : dev.filePath(device);
    QCOMPARE(ServeName::stablePortName(portName, path, byId), stable);
}

void TestServeName::byDefault_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("host and adapter") << "Hall1-PC"
                                      << "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"
                                      << "hall1-pc-usb-ftdi_ft232r_usb_uart_a10k1234-if00-port0";
    // The host is cut at its first dot before the port's slug is joined on with a hyphen:
    // plc7.plant.example and COM9 give plc7-com9.
    QTest::newRow("a domain's first label") << "plc7.plant.example"
                                            << "COM9"
                                            << "plc7-com9";
    QTest::newRow("no host name") << ""
                                  << "/dev/ttyS0"
                                  << "ttys0";
}

void TestServeName::byDefault() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(ServeName::byDefault(host, port), name);
}

QTEST_GUILESS_MAIN(TestServeName)
#include "test_serve_name.moc"
