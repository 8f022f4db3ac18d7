#include "portdirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPortDirectory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portsFolderBesideSettings();
    void linksPinNumbersDevicesFillTheRest();
    void onlyWellFormedLinksCount();
    void numbersStopAt100();
    void naturalOrder_data();
    void naturalOrder();

private:
    QTemporaryDir config_;
};

void TestPortDirectory::initTestCase() {
    QVERIFY(config_.isValid());
    // QSettings reads the configuration home once; set it before any use.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestPortDirectory::portsFolderBesideSettings() {
    QCOMPARE(PortDirectory::portsFolderFor(QStringLiteral("velkor-console")),
             config_.path() + QStringLiteral("/velkor-console/ports"));
}

void TestPortDirectory::linksPinNumbersDevicesFillTheRest() {
    QTemporaryDir ports;
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-adapter"), ports.filePath("COM2")));
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-sim"), ports.filePath("COM5")));
    const QList<SystemDevice> system = {
        {"/dev/ttyS10", ""},
        {"/dev/ttyS2", ""},
        {"/dev/ttyUSB0", "FT232R USB UART, FTDI"},
        {"/dev/fake-adapter", "CH340 serial"}, // named by the COM2 link: not numbered again
    };
    PortDirectory dir(ports.path(), [&] { return system; });

    QList<int> numbers;
    QStringList devices;
    for (const PortEntry& e : dir.entries()) {
        numbers.append(e.number);
        devices.append(e.device);
    }
    QCOMPARE(numbers, QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(devices, QStringList({"/dev/ttyS2", "/dev/fake-adapter", "/dev/ttyS10", "/dev/ttyUSB0",
                                   "/dev/fake-sim"}));
    QVERIFY(dir.find(2)->pinned);
    QVERIFY(!dir.find(1)->pinned);
    QCOMPARE(dir.description(2), QStringLiteral("CH340 serial")); // the system's, through the link
    QCOMPARE(dir.description(4), QStringLiteral("FT232R USB UART, FTDI"));
    QCOMPARE(dir.device(6), QString());

    // A link made later takes its number on the next refresh; the unlinked
    // device that held that number moves on.
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-new"), ports.filePath("COM1")));
    dir.refresh();
    QCOMPARE(dir.device(1), QStringLiteral("/dev/fake-new"));
    QCOMPARE(dir.device(3), QStringLiteral("/dev/ttyS2"));
}

void TestPortDirectory::onlyWellFormedLinksCount() {
    QTemporaryDir ports;
    for (const char* name : {"COM0", "COM101", "COM07", "COMx", "com3", "COM3.bak"})
        QVERIFY(QFile::link(QStringLiteral("/dev/fake"), ports.filePath(name)));
    QFile plain(ports.filePath("COM4"));
    QVERIFY(plain.open(QIODevice::WriteOnly)); // a plain file, not a link
    plain.close();
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-100"), ports.filePath("COM100")));

    PortDirectory dir(ports.path(), [] { return QList<SystemDevice>{}; });
    QCOMPARE(dir.entries().size(), 1);
    QCOMPARE(dir.device(100), QStringLiteral("/dev/fake-100"));
}

void TestPortDirectory::numbersStopAt100() {
    QTemporaryDir ports;
    QList<SystemDevice> system;
    for (int i = 0; i < 120; ++i)
        system.append({QStringLiteral("/dev/ttyS%1").arg(i), ""});
    PortDirectory dir(ports.path(), [&] { return system; });
    QCOMPARE(dir.entries().size(), 100);
    QCOMPARE(dir.device(100), QStringLiteral("/dev/ttyS99"));
}

// clang-format off
void TestPortDirectory::naturalOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("2 < 10") << "ttyS2" << "ttyS10" << true;
    QTest::newRow("10 > 2") << "ttyS10" << "ttyS2" << false;
    QTest::newRow("leading zeros") << "ttyS02" << "ttyS10" << true;
    QTest::newRow("prefix") << "ttyS" << "ttyS0" << true;
    QTest::newRow("equal") << "ttyUSB1" << "ttyUSB1" << false;
    QTest::newRow("letters first") << "ttyACM9" << "ttyS0" << true;
}
// clang-format on

void TestPortDirectory::naturalOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(PortDirectory::naturalLess(a, b), less);
}

QTEST_GUILESS_MAIN(TestPortDirectory)
#include "test_portdirectory.moc"
