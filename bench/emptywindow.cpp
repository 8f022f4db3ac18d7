// The floor of start-up time: a Qt Widgets program that shows one empty
// window and logs it the way the console logs its splash (a debug message in
// a logging category, stamped by QT_MESSAGE_PATTERN), then runs until it is
// ended. --quit ends it once the window has been shown.
#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

Q_LOGGING_CATEGORY(lcBench, "velkor.bench", QtWarningMsg)

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    // The splash's size, so both programs ask for a backing store alike.
    window.setFixedSize(801, 712);
    window.show();
    qCDebug(lcBench, "window shown");
    if (QCoreApplication::arguments().contains(QStringLiteral("--quit")))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
