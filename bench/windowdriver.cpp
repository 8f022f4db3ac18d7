// The real console window, on the real port layer and clock, against a
// velkor-sim that already runs: opens the simulator's port, then either stays
// idle, or reads all temperatures again and again, each read waiting until
// its reply has been picked up. It reports on stdout, one line per step, so
// that a script can measure the process from outside while it runs.
#include "frmmain.h"
#include "portdirectory.h"
#include "prompter.h"
#include "qtportlayer.h"
#include "requestengine.h"
#include "timebase.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// A message box would wait for a click no one gives: report it and go on.
class ReportingPrompter final : public Prompter {
public:
    // Returns at once and ignores the parent and the icon. The text goes to stderr, so stdout
    // keeps to the step lines a script reads.
    void message(QWidget*, const QString& title, const QString& text, QMessageBox::Icon) override {
        std::fprintf(stderr, "prompt: %s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    }
};

void report(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    // Stdout into a pipe is buffered in blocks; without the flush a script waiting for a step line
    // would not see it until much later.
    std::fflush(stdout);
}

// One read of all temperatures after another.
class Exchanger : public QObject {
public:
    Exchanger(frmMain& window, int count, int replyTimeoutMs)
        : window_(window), count_(count), replyTimeoutMs_(replyTimeoutMs) {
        button_ = window_.findChild<QPushButton*>(QStringLiteral("Command12"));
        // A monitor entry that starts with 接收 is the sign that a reply was taken in. Entries with
        // another start, such as the one for the sent request, are passed over. The count
        // therefore depends on the engine emitting its monitor entries.
        connect(&window_.engine(), &RequestEngine::monitor, this, [this](const QString& entry) {
            if (entry.startsWith(QStringLiteral("接收")))
                pickedUp();
        });
        // Single shot, so one missed reply counts as one timeout; next() arms it again for the
        // following read.
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, [this] {
            ++timeouts_;
            next();
        });
    }

    void start() {
        clock_.start();
        next();
    }

private:
    // Stops the wait first, so an answered read is not counted as a timeout as well.
    void pickedUp() {
        timeout_.stop();
        ++done_;
        // Off the engine's own call: the next click comes from the event loop.
        QTimer::singleShot(0, this, &Exchanger::next);
    }

    void next() {
        // Answered and timed-out reads both use up the count: with a count of 3, two replies and
        // one timeout end the run. The result is reported but the application is not quit, so the
        // process can still be measured afterwards.
        if (done_ + timeouts_ >= count_) {
            report(QStringLiteral("done exchanges=%1 timeouts=%2 ms=%3")
                       .arg(done_)
                       .arg(timeouts_)
                       .arg(clock_.elapsed()));
            return;
        }
        // Armed before the click, so that a reply handled inside the click would find a running
        // timer to stop. The other way round, the timer would start after the reply and expire for
        // nothing.
        timeout_.start(replyTimeoutMs_);
        button_->click();
    }

    frmMain& window_;
    QPushButton* button_ = nullptr;
    int count_;
    int replyTimeoutMs_;
    int done_ = 0;
    int timeouts_ = 0;
    QTimer timeout_;
    QElapsedTimer clock_;
};

} // namespace

int main(int argc, char* argv[]) {
    // Has to come before QApplication, which picks its platform plugin while it is constructed. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the console window against a running velkor-sim."));
    parser.addHelpOption();
    const QCommandLineOption portsDir(QStringLiteral("ports-dir"),
                                      QStringLiteral("Folder holding velkor-sim's COM link."),
                                      QStringLiteral("dir"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port number of the link (default 9)."),
                                  QStringLiteral("n"), QStringLiteral("9"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Bit rate to open at (default 9600)."),
                                  QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption idle(QStringLiteral("idle"),
                                  QStringLiteral("Open the port and do nothing (the default)."));
    const QCommandLineOption closed(QStringLiteral("closed"),
                                    QStringLiteral("With --idle: leave the port closed."));
    const QCommandLineOption exchanges(
        QStringLiteral("exchanges"),
        QStringLiteral("Press 读取所有 <n> times, each once the last reply was picked up."),
        QStringLiteral("n"));
    const QCommandLineOption maxSeconds(
        QStringLiteral("max-seconds"),
        QStringLiteral("End after this long in any case (default 3600)."), QStringLiteral("s"),
        QStringLiteral("3600"));
    parser.addOptions({portsDir, port, baud, idle, closed, exchanges, maxSeconds});
    parser.process(app);
    if (!parser.isSet(portsDir)) {
        std::fprintf(stderr, "velkor-bench-window: --ports-dir is required\n");
        return 2;
    }

    // Only the simulator's link: the machine's own serial devices stay out.
    PortDirectory directory(parser.value(portsDir), [] { return QList<SystemDevice>{}; });
    QtPortLayer sio(directory);
    SystemTimeBase time;
    ReportingPrompter prompter;
    // Declared after the services it is handed, so it is destroyed before them.
    frmMain window(ConsoleServices{
        sio, time, prompter, QStringLiteral("velkor-bench-window"), &directory, {}});
    window.show();

    const QString portName = QStringLiteral("COM") + parser.value(port);
    auto* ports = window.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* rates = window.findChild<QComboBox*>(QStringLiteral("Combt"));
    // findText gives -1 for a text that is not in the list. Checking here ends the run with a
    // message, where a fixed list would ignore the unknown text below and the run would go on with
    // another port or rate.
    if (ports->findText(portName) < 0 || rates->findText(parser.value(baud)) < 0) {
        std::fprintf(stderr, "velkor-bench-window: no %s at %s bit/s in the window's lists\n",
                     qUtf8Printable(portName), qUtf8Printable(parser.value(baud)));
        return 1;
    }
    ports->setCurrentText(portName);
    rates->setCurrentText(parser.value(baud));
    window.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));

    // Becomes due once the event loop runs; the default of 3600 gives 3600000 ms. Exit code 3
    // tells this end apart from 1 (port or rate not usable) and 2 (no --ports-dir).
    QTimer::singleShot(parser.value(maxSeconds).toInt() * 1000, &app, [] {
        report(QStringLiteral("max-seconds reached"));
        QCoreApplication::exit(3);
    });

    const bool exchanging = parser.isSet(exchanges);
    // The port stays closed only for --closed without --exchanges; when both are given, the
    // exchanges win and the port is opened.
    if (!(parser.isSet(closed) && !exchanging)) {
        window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
        // The click returns no result, so success is read from the window itself: the close button
        // is enabled once the port is open.
        if (!window.findChild<QPushButton*>(QStringLiteral("cmdClosePort"))->isEnabled()) {
            std::fprintf(stderr, "velkor-bench-window: %s did not open\n",
                         qUtf8Printable(portName));
            return 1;
        }
    }
    // Printed after the port was dealt with, so a script that waits for this line measures a
    // window in its settled state, under the pid given here.
    report(QStringLiteral("ready pid=%1 port=%2")
               .arg(::getpid())
               .arg(window.findChild<QPushButton*>(QStringLiteral("cmdClosePort"))->isEnabled()
                        ? QStringLiteral("open")
                        : QStringLiteral("closed")));

    // Without --exchanges the count is 0 and start() is not scheduled, so the object stays idle. A
    // reply may take 5000 ms before it counts as a timeout.
    Exchanger exchanger(window, exchanging ? parser.value(exchanges).toInt() : 0, 5000);
    // Deferred to the event loop, so the elapsed time in the closing line leaves out the set-up
    // above.
    if (exchanging)
        QTimer::singleShot(0, &exchanger, &Exchanger::start);
    return app.exec();
}
