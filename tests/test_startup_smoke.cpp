// The real velkor-console, offscreen, with velkor-sim giving it a port: the
// splash comes, the main window follows at 1.5 s and the splash goes at 2 s;
// Qt Charts and Qt Network, which only the trend window and network ports
// need, are not loaded by then.
#include "simprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestStartupSmoke : public QObject {
    Q_OBJECT
private slots:
    void splashThenMainWindow();
};

void TestStartupSmoke::splashThenMainWindow() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    SimProcess sim({"--port", "9"}, env); // links COM9 in the console's own ports folder
    QString why;
    QVERIFY2(sim.waitForLink(&why), qPrintable(why));

    // The start-up milestones, stamped with the seconds since the program began.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "velkor.startup.debug=true");
    env.insert("QT_MESSAGE_PATTERN", "%{time process} %{category}: %{message}");
    QProcess console;
    console.setProcessEnvironment(env);
    console.start(QStringLiteral(VELKOR_CONSOLE_EXE), {});
    QVERIFY(console.waitForStarted());

    QMap<QString, double> at;
    const QRegularExpression line(QStringLiteral(R"(^\s*([0-9.]+) velkor\.startup: (.+)$)"));
    QString output;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            output += QString::fromLocal8Bit(console.readAllStandardError());
            for (const QString& l : output.split(u'\n')) {
                const auto m = line.match(l.trimmed());
                if (m.hasMatch() && !at.contains(m.captured(2)))
                    at.insert(m.captured(2), m.captured(1).toDouble());
            }
            return at.contains("splash closed") || console.state() == QProcess::NotRunning;
        }(),
        15000);
    QVERIFY2(console.state() == QProcess::Running, qPrintable(output));
#ifdef Q_OS_LINUX
    // Both would cost every start tens of milliseconds (they come as plugins).
    QFile maps(QStringLiteral("/proc/%1/maps").arg(console.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Widgets"));
    for (const char* library : {"libQt6Charts", "libQt6Network"})
        QVERIFY2(!mapped.contains(library), library);
#endif
    console.terminate();
    console.waitForFinished(5000);

    QVERIFY2(at.contains("splash shown") && at.contains("main window shown"), qPrintable(output));
    const double main = at["main window shown"] - at["splash shown"];
    const double gone = at["splash closed"] - at["splash shown"];
    QVERIFY2(main >= 1.45 && main < 3.0, qPrintable(output));
    QVERIFY2(gone >= 1.95 && gone < 3.0, qPrintable(output));
    QVERIFY(main < gone);
}

QTEST_MAIN(TestStartupSmoke)
#include "test_startup_smoke.moc"
