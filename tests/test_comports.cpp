// Port numbers where the system names its ports COMn (Windows): the system's
// own COMn, and the ports file that names device servers and other devices.
// The logic is plain text handling, so it runs on every platform.
#include "comports.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString write(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = ComPorts::portsFile(dir.path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// "n device pinned kind" per entry, for one comparison with a readable diff.
QStringList describe(const QList<PortEntry>& entries) {
    QStringList lines;
    for (const PortEntry& e : entries)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(e.number)
                     .arg(e.device, e.pinned ? QStringLiteral("pinned") : QStringLiteral("system"))
                     .arg(int(e.kind));
    return lines;
}

} // namespace

class TestComPorts : public QObject {
    Q_OBJECT
private slots:
    void comNumbers_data();
    void comNumbers();
    void systemPortsOnly();
    void portsFileNamesMore();
    void pinReadsBack();
};

void TestComPorts::comNumbers_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("COM1") << "COM1" << 1 << "\\\\.\\COM1";
    QTest::newRow("lower case") << "com12" << 12 << "\\\\.\\COM12";
    QTest::newRow("device prefix") << "\\\\.\\COM12" << 12 << "\\\\.\\COM12";
    QTest::newRow("prefix as QSettings reads it") << "\\.\\COM12" << 12 << "\\\\.\\COM12";
    QTest::newRow("slashes") << "//./COM3" << 3 << "\\\\.\\COM3";
    QTest::newRow("above 100") << "COM256" << 256 << "\\\\.\\COM256";
    QTest::newRow("COM0") << "COM0" << 0 << "\\\\.\\COM0";
    QTest::newRow("leading zero") << "COM07" << 0 << "\\\\.\\COM07";
    QTest::newRow("other device") << "\\\\.\\CNCA0" << 0 << "\\\\.\\CNCA0";
    QTest::newRow("empty") << "" << 0 << "";
}

void TestComPorts::comNumbers() {
    QFETCH(QString, device);
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(ComPorts::comNumber(device), number);
    QCOMPARE(ComPorts::deviceName(device), name);
}

void TestComPorts::systemPortsOnly() {
    // Only what the system reports is a port: no COM2, nothing above 100,
    // no device without a COM name. No ports file, or a missing one.
    const QList<SystemDevice> system = {{"\\\\.\\COM12", "USB-SERIAL CH340"},
                                        {"COM1", "Communications Port"},
                                        {"\\\\.\\COM150", "far"},
                                        {"\\\\.\\CNCA0", "com0com"},
                                        {"COM3", ""}};
    const QStringList expected = {"1 \\\\.\\COM1 system 0", "3 \\\\.\\COM3 system 0",
                                  "12 \\\\.\\COM12 system 0"};
    QCOMPARE(describe(ComPorts::entries(QString(), system)), expected);
    QTemporaryDir dir;
    QCOMPARE(describe(ComPorts::entries(ComPorts::portsFile(dir.path()), system)), expected);
    const auto entries = ComPorts::entries(QString(), system);
    QCOMPARE(entries[2].description, QStringLiteral("USB-SERIAL CH340"));
}

void TestComPorts::portsFileNamesMore() {
    QTemporaryDir dir;
    // Typed by hand: a device's bare name, a key in lower case, and lines
    // that name nothing.
    const QString file = write(dir, "; device servers and virtual ports\r\n"
                                    "[Ports]\r\n"
                                    "COM20=rfc2217://192.168.1.50:4001\r\n"
                                    "com21=tcp://moxa:4002\r\n"
                                    "COM3=tcp://127.0.0.1:5000\r\n"
                                    "COM5=ftp://host:21\r\n"
                                    "COM6=tcp://host\r\n"
                                    "COM22=CNCA0\r\n"
                                    "COM23=COM7\r\n"
                                    "COM0=tcp://host:1\r\n"
                                    "COM101=tcp://host:1\r\n"
                                    "COM24=\r\n"
                                    "[Other]\r\n"
                                    "COM25=tcp://host:1\r\n");
    QVERIFY(!file.isEmpty());
    const QList<SystemDevice> system = {
        {"COM3", "real"}, {"COM5", "real"}, {"COM6", "real"}, {"COM7", "USB"}, {"COM24", "real"}};
    // COM3: the file's URL wins over the system's COM3. COM5 and COM6: wrong
    // URLs keep their numbers and name nothing. COM24: an empty target names
    // nothing, and the system's COM24 stays.
    QCOMPARE(describe(ComPorts::entries(file, system)),
             (QStringList{"3 tcp://127.0.0.1:5000 pinned 2", "7 \\\\.\\COM7 system 0",
                          "20 rfc2217://192.168.1.50:4001 pinned 1", "21 tcp://moxa:4002 pinned 2",
                          "22 \\\\.\\CNCA0 pinned 0", "23 \\\\.\\COM7 pinned 0",
                          "24 \\\\.\\COM24 system 0"}));
    // The pinned COM23 is the system's COM7, and says which adapter it is.
    QCOMPARE(ComPorts::entries(file, system)[5].description, QStringLiteral("USB"));

    // The numbers the file gives are the file's whatever the system has, so
    // velkor-cli resolves them without listing the system's ports: the
    // directory's pinned() and a lookup with no devices must agree with the
    // full listing on each of them.
    const QList<int> given = ComPorts::pins(file).keys();
    QCOMPARE(given, (QList<int>{3, 5, 6, 20, 21, 22, 23}));
    const auto at = [](const QList<PortEntry>& entries, int n) {
        for (const PortEntry& e : entries)
            if (e.number == n)
                return describe({e});
        return QStringList{};
    };
    for (int n = 1; n <= 30; ++n) {
#ifdef Q_OS_WIN
        QCOMPARE(PortDirectory::pinned(dir.path(), n), given.contains(n));
#endif
        if (given.contains(n))
            QCOMPARE(at(ComPorts::entries(file, {}), n), at(ComPorts::entries(file, system), n));
    }
}

void TestComPorts::pinReadsBack() {
    // What velkor-cli writes for -p: one port, read back as given.
    const QStringList targets = {"tcp://127.0.0.1:4001", "\\\\.\\COM12", "COM4", "\\\\.\\CNCA0"};
    const QStringList devices = {"tcp://127.0.0.1:4001", "\\\\.\\COM12", "\\\\.\\COM4",
                                 "\\\\.\\CNCA0"};
    for (qsizetype i = 0; i < targets.size(); ++i) {
        QTemporaryDir dir;
        const QString file = ComPorts::portsFile(dir.path());
        QVERIFY(ComPorts::pin(file, 1, targets[i]));
        const auto entries = ComPorts::entries(file, {});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].number, 1);
        QCOMPARE(entries[0].device, devices[i]);
        QVERIFY(entries[0].pinned);
    }
}

QTEST_GUILESS_MAIN(TestComPorts)
#include "test_comports.moc"
