// velkor-soak: the real window, offscreen, against velkor-sim for a given
// time, pressing read buttons in turn, each once the previous reply was
// picked up. At the end every reply the simulator sent must have been logged
// by the console, in order and byte for byte, its box must have shown a
// value, and the process's memory (the log is cleared as it goes) must not
// have grown. Not shipped; run by hand for long, by CTest for a few seconds.
//
// Usage: velkor-soak [--seconds N]
#include "ccomm.h"
#include "frmmain.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "recordingprompter.h"
#include "requestengine.h"
#include "timebase.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/types.h>

namespace {

// A read button and the control its reply shows in.
struct Read {
    const char* button;
    const char* shownIn;
};
constexpr Read kReads[] = {
    {"Command8", "CH1"},
    {"Command12", "CH8"},
    {"Command2", "just1"},
    {"Command22", "just8"},
    {"Command27", "Array_type_CH1"},
    {"Command54", "Array_type_CH8"},
    {"Command20", "fhGPRSaddr"},
    {"Command58", "random_ID"},
    {"Command7", "bt"},
    {"Command57", "usart_PS"},
    {"Command11", "CH4"},
    {"Command18", "just4"},
};

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral(R"(VmRSS:\s+(\d+) kB)"));
    const auto m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

QString shown(QWidget* w) {
    if (auto* box = qobject_cast<QLineEdit*>(w))
        return box->text().trimmed();
    if (auto* list = qobject_cast<QComboBox*>(w))
        return list->currentIndex() < 0 ? QString() : list->currentText();
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long to run."),
                      QStringLiteral("N"), QStringLiteral("60")});
    parser.process(app);
    const qint64 runMs = parser.value(QStringLiteral("seconds")).toLongLong() * 1000;

    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // The simulator's log goes straight to a file, so it does not grow in here.
    const QString simLog = config.filePath(QStringLiteral("sim.log"));
    const QString ports = config.filePath(QStringLiteral("ports"));
    QProcess sim;
    sim.setStandardErrorFile(simLog);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(VELKOR_SIM_EXE),
              {"--port", "9", "--ports-dir", ports, "--verbose", "--seed", "11"});
    const QString link = QDir(ports).filePath(QStringLiteral("COM9"));
    if (!QTest::qWaitFor([&] { return QFileInfo(link).exists(); }, 10000)) {
        std::fprintf(stderr, "velkor-sim did not start\n");
        return 2;
    }
    PortDirectory directory(ports, [] { return QList<SystemDevice>{}; });
    QtPortLayer sio(directory);
    SystemTimeBase time;
    RecordingPrompter prompter;
    frmMain window({sio, time, prompter, QStringLiteral("velkor-soak"), &directory, {}});
    window.show();
    window.findChild<QComboBox*>(QStringLiteral("Combt"))->setCurrentText(QStringLiteral("9600"));
    window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    window.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    if (!window.oComm().PortOpen()) {
        std::fprintf(stderr, "the console did not open COM9\n");
        return 2;
    }

    // What the console logged, entry by entry.
    QStringList received;
    int sent = 0, noReply = 0, crcErrors = 0, notShown = 0, events = 0;
    QObject::connect(&window.engine(), &RequestEngine::monitor, [&](const QString& entry) {
        ++events;
        if (entry.startsWith(QStringLiteral("接收: ")))
            received.append(entry.section(QStringLiteral("\r\n"), 1));
        else if (entry.startsWith(QStringLiteral("发送: ")))
            ++sent;
        else if (entry == QStringLiteral("无应答"))
            ++noReply;
        else if (entry.startsWith(QStringLiteral("校验错误: ")))
            ++crcErrors;
    });

    QElapsedTimer clock;
    clock.start();
    qint64 warmRss = -1;
    qint64 exchanges = 0;
    while (clock.elapsed() < runMs) {
        const Read& read = kReads[exchanges % std::size(kReads)];
        auto* button = window.findChild<QPushButton*>(QString::fromLatin1(read.button));
        QWidget* box = window.findChild<QWidget*>(QString::fromLatin1(read.shownIn));
        const int before = events;
        button->click();
        // The send, then the reply (or a word that there was none).
        if (!QTest::qWaitFor([&] { return events >= before + 2; }, 5000)) {
            std::fprintf(stderr, "exchange %lld: nothing after %s\n", exchanges, read.button);
            break;
        }
        if (shown(box).isEmpty())
            ++notShown;
        ++exchanges;
        if (exchanges % 500 == 0)
            window.findChild<QPushButton*>(QStringLiteral("Command23"))->click(); // CLR
        if (exchanges == 200)
            warmRss = residentKiB();
    }
    const qint64 endRss = residentKiB();

    // The simulator's own account of what it sent.
    ::kill(pid_t(sim.processId()), SIGTERM);
    sim.waitForFinished(10000);
    QFile log(simLog);
    QStringList simSent;
    if (log.open(QIODevice::ReadOnly)) {
        const QRegularExpression reply(QStringLiteral(R"(^\S+ -> ([0-9A-F ]+)$)"));
        for (const QByteArray& line : log.readAll().split('\n')) {
            const auto m = reply.match(QString::fromLatin1(line).trimmed());
            if (m.hasMatch())
                simSent.append(m.captured(1).trimmed());
        }
    }

    const bool sameReplies = simSent == received;
    const qint64 growthKiB = warmRss < 0 ? 0 : endRss - warmRss;
    std::printf("velkor-soak: %lld s, %lld exchanges (%.1f per second)\n", clock.elapsed() / 1000,
                exchanges, exchanges * 1000.0 / qMax<qint64>(1, clock.elapsed()));
    std::printf("  sent %d, simulator replied %lld, console logged %lld replies, "
                "identical: %s\n",
                sent, simSent.size(), received.size(), sameReplies ? "yes" : "NO");
    std::printf("  no reply %d, CRC errors %d, boxes left blank %d, messages %lld\n", noReply,
                crcErrors, notShown, prompter.shown.size());
    std::printf("  resident memory %lld KiB after 200 exchanges, %lld KiB at the end (%+lld)\n",
                warmRss, endRss, growthKiB);
    // Allocator noise and Qt's caches settle within a few MiB; a leak per
    // exchange would show as far more over thousands of them.
    const bool ok = exchanges > 0 && sameReplies && noReply == 0 && crcErrors == 0 &&
                    notShown == 0 && prompter.shown.isEmpty() && growthKiB < 4096;
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? 0 : 1;
}
