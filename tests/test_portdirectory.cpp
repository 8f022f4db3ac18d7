/*
 * Checks how PortDirectory turns a folder of symbolic links named COMn, plus a list of system
 * devices, into numbered port entries. Each directory test makes its links in a temporary folder,
 * hands in made-up devices through a callback and reads the entries back, so no real adapter or
 * server is contacted. A directory answers straight after construction, and refresh() picks up
 * links made later. Network targets are also parsed directly through the static networkAddress(),
 * and the order used to number unlinked devices is tested on its own through naturalLess().
 */
#include "portdirectory.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs initTestCase() first and then the other slots in the order declared, feeding each
// test the rows of its "_data" partner. Link folders are local to each test, so no links carry
// over from one to the next.
class TestPortDirectory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portsFolderBesideSettings();
    void linksPinNumbersDevicesFillTheRest();
    void onlyWellFormedLinksCount();
    void numbersStopAt100();
    void networkLinks_data();
    void networkLinks();
    void networkAndDeviceLinksTogether();
    void pinnedNumbersResolveFromTheirLinkAlone();
    void naturalOrder_data();
    void naturalOrder();

private:
    // A member rather than a local, because the folder is deleted with this object and the
    // environment variable names it for the whole run.
    QTemporaryDir config_;
};

void TestPortDirectory::initTestCase() {
    // Without a folder path() is empty, and Qt would then fall back to the user's own
    // configuration folder.
    QVERIFY(config_.isValid());
    // QSettings reads the configuration home once; set it before any use.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestPortDirectory::portsFolderBesideSettings() {
    // The path is composed from the configuration home and the name given; nothing here has
    // created the folder.
    QCOMPARE(PortDirectory::portsFolderFor(QStringLiteral("velkor-console")),
             config_.path() + QStringLiteral("/velkor-console/ports"));
}

void TestPortDirectory::linksPinNumbersDevicesFillTheRest() {
    QTemporaryDir ports;
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-adapter"), ports.filePath("COM2")));
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-sim"), ports.filePath("COM5")));
    // ttyS10 stands before ttyS2, so the expected result also shows that the directory sorts by
    // number and does not keep the order it was given.
    const QList<SystemDevice> system = {
        {"/dev/ttyS10", ""},
        {"/dev/ttyS2", ""},
        {"/dev/ttyUSB0", "FT232R USB UART, FTDI"},
        {"/dev/fake-adapter", "CH340 serial"}, // named by the COM2 link: not numbered again
    };
    // The callback refers to system, which must outlive dir; declaring it first ensures that.
    PortDirectory dir(ports.path(), [&] { return system; });

    QList<int> numbers;
    QStringList devices;
    for (const PortEntry& e : dir.entries()) {
        numbers.append(e.number);
        devices.append(e.device);
    }
    // The links hold 2 and 5. The free numbers 1, 3 and 4 go to the unlinked devices in natural
    // order: ttyS2, ttyS10, ttyUSB0.
    QCOMPARE(numbers, QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(devices, QStringList({"/dev/ttyS2", "/dev/fake-adapter", "/dev/ttyS10", "/dev/ttyUSB0",
                                   "/dev/fake-sim"}));
    // The results of find() are dereferenced unchecked from here on. That holds because QCOMPARE
    // leaves the test on a mismatch, so entries 1 to 5 exist by now.
    QVERIFY(dir.find(2)->pinned);
    QVERIFY(!dir.find(1)->pinned);
    QCOMPARE(dir.description(2), QStringLiteral("CH340 serial")); // the system's, through the link
    QCOMPARE(dir.description(4), QStringLiteral("FT232R USB UART, FTDI"));
    // A number without an entry gives an empty device name.
    QCOMPARE(dir.device(6), QString());

    // A link made later takes its number on the next refresh; the unlinked
    // device that held that number moves on.
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-new"), ports.filePath("COM1")));
    // Now 1, 2 and 5 are pinned, which makes 3 the lowest free number, and ttyS2 is still first in
    // line for it.
    dir.refresh();
    QCOMPARE(dir.device(1), QStringLiteral("/dev/fake-new"));
    QCOMPARE(dir.device(3), QStringLiteral("/dev/ttyS2"));
}

void TestPortDirectory::onlyWellFormedLinksCount() {
    QTemporaryDir ports;
    // One reason for refusal each: below the range, above it, a leading zero, no digits, lower
    // case, and text after the number.
    for (const char* name : {"COM0", "COM101", "COM07", "COMx", "com3", "COM3.bak"})
        QVERIFY(QFile::link(QStringLiteral("/dev/fake"), ports.filePath(name)));
    // The name is well formed, so only the file's type can keep it out.
    QFile plain(ports.filePath("COM4"));
    QVERIFY(plain.open(QIODevice::WriteOnly)); // a plain file, not a link
    plain.close();
    // The top of the range still counts, and the target need not exist.
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-100"), ports.filePath("COM100")));

    // With no system devices the links are the sole source of entries, so a size of 1 shows that
    // the names above were all refused.
    PortDirectory dir(ports.path(), [] { return QList<SystemDevice>{}; });
    QCOMPARE(dir.entries().size(), 1);
    QCOMPARE(dir.device(100), QStringLiteral("/dev/fake-100"));
}

void TestPortDirectory::numbersStopAt100() {
    QTemporaryDir ports;
    QList<SystemDevice> system;
    // ttyS0 becomes COM1, so ttyS99 becomes COM100 and ttyS100 to ttyS119 get no number.
    for (int i = 0; i < 120; ++i)
        system.append({QStringLiteral("/dev/ttyS%1").arg(i), ""});
    PortDirectory dir(ports.path(), [&] { return system; });
    QCOMPARE(dir.entries().size(), 100);
    QCOMPARE(dir.device(100), QStringLiteral("/dev/ttyS99"));
}

// clang-format off
void TestPortDirectory::networkLinks_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("kind"); // empty: the link names no port
    QTest::addColumn<QString>("host");
    // QFETCH must ask for exactly the type declared here, so the parsed port is converted to int
    // before it is compared.
    QTest::addColumn<int>("port");

    QTest::newRow("rfc2217, address") << "rfc2217://192.168.1.50:4001" << "rfc2217" << "192.168.1.50" << 4001;
    QTest::newRow("rfc2217, host name") << "rfc2217://line3-server.plant.example:950" << "rfc2217" << "line3-server.plant.example" << 950;
    // The brackets belong to the URL notation and are not part of the host.
    QTest::newRow("rfc2217, IPv6") << "rfc2217://[fe80::1]:2217" << "rfc2217" << "fe80::1" << 2217;
    // The scheme matches in either case, while the entry's device keeps the capitals as written.
    QTest::newRow("rfc2217, upper-case scheme") << "RFC2217://192.168.1.50:4001" << "rfc2217" << "192.168.1.50" << 4001;
    QTest::newRow("tcp") << "tcp://10.0.0.7:4001" << "tcp" << "10.0.0.7" << 4001;
    QTest::newRow("tcp, trailing slash") << "tcp://10.0.0.7:4001/" << "tcp" << "10.0.0.7" << 4001;
    QTest::newRow("tcp, port 1") << "tcp://10.0.0.7:1" << "tcp" << "10.0.0.7" << 1;
    QTest::newRow("tcp, port 65535") << "tcp://10.0.0.7:65535" << "tcp" << "10.0.0.7" << 65535;
    // Only this scheme has a default port; the rfc2217 and tcp rows without one are refused below.
    QTest::newRow("modbus-tcp, port 502 unless given") << "modbus-tcp://10.0.0.9" << "modbus-tcp" << "10.0.0.9" << 502;
    QTest::newRow("modbus-tcp, trailing slash") << "modbus-tcp://10.0.0.9/" << "modbus-tcp" << "10.0.0.9" << 502;
    QTest::newRow("modbus-tcp, port given") << "modbus-tcp://gw.plant.example:5020" << "modbus-tcp" << "gw.plant.example" << 5020;

    // From here on the targets are refused. The empty kind makes networkLinks() return early, so
    // the host and port columns are not compared.
    QTest::newRow("rfc2217 without port") << "rfc2217://192.168.1.50" << "" << "" << 0;
    QTest::newRow("tcp without port") << "tcp://10.0.0.7" << "" << "" << 0;
    QTest::newRow("empty port") << "tcp://10.0.0.7:" << "" << "" << 0;
    QTest::newRow("port 0") << "tcp://10.0.0.7:0" << "" << "" << 0;
    QTest::newRow("port 65536") << "tcp://10.0.0.7:65536" << "" << "" << 0;
    QTest::newRow("modbus-tcp, port 0") << "modbus-tcp://10.0.0.9:0" << "" << "" << 0;
    // A lone trailing slash is accepted above, but a path after it is not, even with a valid port.
    QTest::newRow("modbus-tcp, unit in the path") << "modbus-tcp://10.0.0.9:502/3" << "" << "" << 0;
    QTest::newRow("port not a number") << "tcp://10.0.0.7:http" << "" << "" << 0;
    QTest::newRow("no host") << "rfc2217://:4001" << "" << "" << 0;
    QTest::newRow("space in host") << "tcp://line 3:4001" << "" << "" << 0;
    QTest::newRow("other scheme") << "telnet://192.168.1.50:23" << "" << "" << 0;
    QTest::newRow("path") << "rfc2217://192.168.1.50:4001/dev/ttyS0" << "" << "" << 0;
    QTest::newRow("query") << "rfc2217://192.168.1.50:4001?baud=9600" << "" << "" << 0;
    QTest::newRow("user") << "rfc2217://admin@192.168.1.50:4001" << "" << "" << 0;
}
// clang-format on

void TestPortDirectory::networkLinks() {
    QFETCH(QString, target);
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QTemporaryDir ports;
    QVERIFY(QFile::link(target, ports.filePath("COM1")));
    const QList<SystemDevice> system = {{"/dev/ttyS0", "16550A"}};
    PortDirectory dir(ports.path(), [&] { return system; });

    // Valid or not, the link keeps its number: a system device in its place
    // would open something else under the name given to the device server.
    QCOMPARE(dir.device(2), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(dir.find(2)->kind, PortEntry::Kind::Serial);
    QVERIFY(!dir.find(2)->network());

    const std::optional<NetworkAddress> address = PortDirectory::networkAddress(target);
    // A refused target yields no entry for COM1, yet the number stays taken: the one entry left is
    // ttyS0 at COM2.
    if (kind.isEmpty()) {
        QVERIFY(!dir.find(1));
        QCOMPARE(dir.entries().size(), 1);
        QVERIFY(!address);
        return;
    }
    const PortEntry* entry = dir.find(1);
    QVERIFY(entry);
    QCOMPARE(entry->device, target); // as written: not a path, not resolved
    QVERIFY(entry->pinned);
    QVERIFY(entry->network());
    // value() returns a default pair for an unknown key instead of failing, so a new kind in the
    // rows needs its entry here too.
    const QMap<QString, std::pair<PortEntry::Kind, QString>> kinds = {
        {"rfc2217", {PortEntry::Kind::Rfc2217, "RFC 2217 device server"}},
        {"tcp", {PortEntry::Kind::RawTcp, "raw TCP: line settings are the device server's own"}},
        {"modbus-tcp",
         {PortEntry::Kind::ModbusTcp, "Modbus TCP gateway: line settings are the gateway's own"}}};
    const auto [expected, description] = kinds.value(kind);
    QCOMPARE(entry->kind, expected);
    QCOMPARE(entry->description, description);
    // A search tries every rate on a device server, one at a gateway.
    QCOMPARE(entry->ratesApply(), expected != PortEntry::Kind::ModbusTcp);
    QVERIFY(address);
    QCOMPARE(address->kind, expected);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
}

void TestPortDirectory::networkAndDeviceLinksTogether() {
    // A path link beside URL links is still made absolute and matched with
    // the system's device; the URLs stay out of that matching.
    QTemporaryDir ports;
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-adapter"), ports.filePath("COM2")));
    QVERIFY(QFile::link(QStringLiteral("rfc2217://192.168.1.50:4001"), ports.filePath("COM5")));
    QVERIFY(QFile::link(QStringLiteral("tcp://192.168.1.50:4002"), ports.filePath("COM6")));
    // Refused for lack of a port, but it still holds its number, which is why the list below goes
    // from COM6 to COM8.
    QVERIFY(QFile::link(QStringLiteral("tcp://192.168.1.50"), ports.filePath("COM7")));
    // The first device is already named by COM2. The other five fill the gaps 1, 3, 4, 8 and 9.
    const QList<SystemDevice> system = {{"/dev/fake-adapter", "CH340 serial"},
                                        {"/dev/ttyS0", ""},
                                        {"/dev/ttyS1", ""},
                                        {"/dev/ttyS2", ""},
                                        {"/dev/ttyS3", ""},
                                        {"/dev/ttyS4", ""}};
    PortDirectory dir(ports.path(), [&] { return system; });

    QStringList devices;
    for (const PortEntry& e : dir.entries())
        devices.append(QStringLiteral("COM%1 %2").arg(e.number).arg(e.device));
    QCOMPARE(devices,
             QStringList({"COM1 /dev/ttyS0", "COM2 /dev/fake-adapter", "COM3 /dev/ttyS1",
                          "COM4 /dev/ttyS2", "COM5 rfc2217://192.168.1.50:4001",
                          "COM6 tcp://192.168.1.50:4002", "COM8 /dev/ttyS3", "COM9 /dev/ttyS4"}));
    QCOMPARE(dir.description(2), QStringLiteral("CH340 serial"));
    QCOMPARE(dir.find(5)->kind, PortEntry::Kind::Rfc2217);
    QCOMPARE(dir.find(6)->kind, PortEntry::Kind::RawTcp);
}

// clang-format off
void TestPortDirectory::pinnedNumbersResolveFromTheirLinkAlone() {
    QTemporaryDir ports;
    QVERIFY(QFile::link(QStringLiteral("/dev/fake-adapter"), ports.filePath("COM2")));
    QVERIFY(QFile::link(QStringLiteral("rfc2217://10.0.0.5:4001"), ports.filePath("COM5")));
    QVERIFY(QFile::link(QStringLiteral("/dev/gone"), ports.filePath("COM7"))); // dangling
    // The test does not settle whether a link to a folder counts, only that pinned() and the full
    // directory agree on it.
    QVERIFY(QFile::link(ports.path(), ports.filePath("COM8")));              // a folder
    QVERIFY(QDir(ports.path()).mkdir(QStringLiteral("COM9")));
    QFile plain(ports.filePath("COM3"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    // Which numbers a link pins: exactly those the full directory marks pinned.
    const QList<SystemDevice> system = {{"/dev/ttyS0", ""}, {"/dev/ttyS1", ""}};
    // Counts how often full asks for the system's devices.
    int lists = 0;
    const PortDirectory full(ports.path(), [&] {
        ++lists;
        return system;
    });
    // Runs one past each end of the range, so numbers that can have no entry are compared as well.
    for (int n = 0; n <= PortDirectory::kMaxPort + 1; ++n) {
        const PortEntry* entry = full.find(n);
        QCOMPARE(PortDirectory::pinned(ports.path(), n), entry && entry->pinned);
    }
    QVERIFY(!PortDirectory::pinned(QString(), 2));

    // A directory that lists no devices resolves a pinned number as the
    // full one does, without asking the system.
    const PortDirectory linksOnly(ports.path(), PortDirectory::noDevices);
    // A device path, a network address and a dangling link: each must resolve without any device
    // list.
    for (const int n : {2, 5, 7}) {
        QVERIFY(linksOnly.find(n));
        QCOMPARE(linksOnly.find(n)->device, full.find(n)->device);
        QCOMPARE(linksOnly.find(n)->kind, full.find(n)->kind);
    }
    // All the lookups on full share one listing; find() does not ask the system again.
    QCOMPARE(lists, 1);
}

void TestPortDirectory::naturalOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    // Digit runs compare by value; as plain text "10" would come before "2".
    QTest::newRow("2 < 10") << "ttyS2" << "ttyS10" << true;
    QTest::newRow("10 > 2") << "ttyS10" << "ttyS2" << false;
    QTest::newRow("leading zeros") << "ttyS02" << "ttyS10" << true;
    QTest::newRow("prefix") << "ttyS" << "ttyS0" << true;
    // Equal names must give false both ways round, as a sort requires of its comparison.
    QTest::newRow("equal") << "ttyUSB1" << "ttyUSB1" << false;
    // The letters A and S decide before the digits 9 and 0 are reached.
    QTest::newRow("letters first") << "ttyACM9" << "ttyS0" << true;
}
// clang-format on

void TestPortDirectory::naturalOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(PortDirectory::naturalLess(a, b), less);
}

// Creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPortDirectory)
#include "test_portdirectory.moc"
