// Sharp at any scale: the program runs itself at QT_SCALE_FACTOR 1, 1.5 and
// 2 and compares what each run reports. The controls keep their geometry in
// logical pixels, every text still fits, and the window, the splash picture
// and the icon are drawn with the screen's own pixels, not scaled up.
#include "calibrationdialog.h"
#include "consolefixture.h"
#include "frmsplash.h"
#include "language.h"
#include "modopenfile.h"
#include "module1.h"
#include "screenplace.h"
#include "trendwindow.h"
#include "widgetfit.h"

#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Stands in for the shell the splash screen asks for: openUrl does nothing, so a run never opens a
// link.
struct NoShell final : Shell {
    void openUrl(const QUrl&) override {}
};

// Runs are compared as plain text, so a rect becomes one string such as "10,20 80x25" and a shift
// of a single pixel in any number shows as a difference.
QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString sizeText(const QSize& s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Geometry and clipping are read only after the window is exposed and its pending events have run.
// qFatal ends the process abnormally, which the parent run sees as a failed exit.
void show(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qFatal("%s was never exposed", qPrintable(w->objectName()));
    QApplication::processEvents();
}

// What a run at the current scale reports, one "key value" line each.
int dump() {
    // Set before any window is created, so that settings stored under the user's own XDG paths
    // cannot alter what is measured. The directory is removed when dump returns.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", config.path().toLocal8Bit());
    QTextStream out(stdout);
    for (const Language::Id lang : {Language::Id::Chinese, Language::Id::English}) {
        Language::apply(lang);
        const QString l = Language::code(lang);
        Console c;
        frmMain& w = c.create();
        show(&w);
        w.openTrendWindow();
        w.openCalibration();
        show(w.trendWindow());
        show(w.calibrationDialog());
        NoShell shell;
        Module1::SplashTimerOn = false;
        frmSplash splash(c.clock, shell, [] {});
        show(&splash);
        // Only the main window and the splash report geometry; the trend window and the
        // calibration dialog are checked for clipped text alone.
        for (QWidget* top : {static_cast<QWidget*>(&w), static_cast<QWidget*>(&splash)}) {
            for (QWidget* child : top->findChildren<QWidget*>()) {
                // findChildren also descends into dialogs owned by top, whose position is not
                // relative to it, hence the window() test. Unnamed widgets would have no key to
                // compare by, and names beginning with qt_ are Qt's own internals.
                if (child->window() == top && !child->objectName().isEmpty() &&
                    !child->objectName().startsWith(u"qt_"))
                    out << "geometry " << top->metaObject()->className() << '/'
                        << child->objectName() << ' '
                        << rectText(QRect(child->mapTo(top, QPoint()), child->size())) << '\n';
            }
        }
        // Joined with semicolons because the report allows one line per key; the language code in
        // the key keeps both passes apart.
        const QStringList faults = clipped(&w) + clipped(w.trendWindow()) +
                                   clipped(w.calibrationDialog()) + clipped(&splash);
        out << "clipped-" << l << ' '
            << (faults.isEmpty() ? QStringLiteral("none") : faults.join(u';')) << '\n';
        if (lang == Language::Id::Chinese) {
            out << "ratio " << w.devicePixelRatioF() << '\n';
            out << "window " << sizeText(w.size()) << '\n';
            // grab() returns a pixmap whose size is in device pixels, unlike w.size(), which is
            // logical.
            out << "window-pixels " << sizeText(w.grab().size()) << '\n';
            const QPixmap& picture = splash.picture();
            out << "splash-picture " << sizeText(picture.size()) << " ratio "
                << picture.devicePixelRatio() << '\n';
            // The 24x24 request is logical. QIcon does not enlarge an image that is too small, so
            // a missing larger image shows up here as a smaller size.
            out << "icon-pixels "
                << sizeText(w.windowIcon().pixmap(QSize(24, 24), w.devicePixelRatioF()).size())
                << '\n';
        }
        out.flush();
        splash.close();
        w.close();
    }
    Language::apply(Language::Id::Chinese);
    return 0;
}

// Qt reads the scale factor when the application object is created, so each scale needs a process
// of its own: this same executable, started with --dump.
QMap<QString, QString> runAt(const QString& scale) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--dump")});
    // A failed run only warns here; the keys it did not report then fail the comparisons in
    // scales().
    if (!p.waitForFinished(120'000) || p.exitCode() != 0)
        qWarning("run at scale %s failed: %s", qPrintable(scale),
                 p.readAllStandardError().constData());
    QMap<QString, QString> report;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        const qsizetype space = text.indexOf(u' ');
        // Skips the empty piece after the last newline, and lines without a key.
        if (space > 0) {
            if (text.startsWith(u"geometry ")) {
                // "geometry Class/name rect": keyed by the widget.
                const qsizetype second = text.indexOf(u' ', space + 1);
                // "geometry frmMain/CH1 10,20 80x25" becomes key "geometry:frmMain/CH1" with value
                // "10,20 80x25". A later line for the same widget replaces the earlier one.
                report.insert(QStringLiteral("geometry:") + text.mid(space + 1, second - space - 1),
                              text.mid(second + 1));
            } else {
                // Split at the first space only, so "splash-picture 1600x1282 ratio 2" keeps
                // "1600x1282 ratio 2" as its value.
                report.insert(text.left(space), text.mid(space + 1));
            }
        }
    }
    return report;
}

} // namespace

class TestScale : public QObject {
    Q_OBJECT
private slots:
    void scales_data();
    void scales();
    void placement_data();
    void placement();
};

void TestScale::scales_data() {
    QTest::addColumn<QString>("scale");
    QTest::addColumn<double>("ratio");
    QTest::newRow("1.5") << "1.5" << 1.5;
    QTest::newRow("2") << "2" << 2.0;
}

void TestScale::scales() {
    QFETCH(QString, scale);
    QFETCH(double, ratio);
    const QMap<QString, QString> one = runAt(QStringLiteral("1"));
    const QMap<QString, QString> scaled = runAt(scale);
    // An absent key reads as an empty string and converts to 0, so a run that reported nothing
    // fails here or at the ratios.
    QVERIFY(one.contains(QStringLiteral("ratio")));
    QCOMPARE(one.value("ratio").toDouble(), 1.0);
    QCOMPARE(scaled.value("ratio").toDouble(), ratio);

    // Every control where it was, in logical pixels; every text fits.
    QStringList moved;
    // A control missing from the scaled run yields an empty value and so counts as moved.
    for (auto it = one.begin(); it != one.end(); ++it) {
        if (it.key().startsWith(u"geometry:") && scaled.value(it.key()) != it.value())
            moved << it.key() + u' ' + it.value() + QStringLiteral(" -> ") + scaled.value(it.key());
    }
    QVERIFY2(moved.isEmpty(), qPrintable(moved.join(u'\n')));
    // Without this, a report with no geometry lines would pass the loop above.
    QVERIFY(one.keys().filter(QStringLiteral("geometry:")).size() > 100);
    QCOMPARE(scaled.value("clipped-zh"), QStringLiteral("none"));
    QCOMPARE(scaled.value("clipped-en"), QStringLiteral("none"));

    // Drawn with the screen's pixels: the window's backing store, the splash
    // from its 2x picture, the icon from its larger image.
    QCOMPARE(scaled.value("window"), QStringLiteral("691x693"));
    // qRound takes halves up: at 1.5, 1036.5 by 1039.5 becomes 1037x1040; at 2 it is 1382x1386.
    const int w = qRound(691 * ratio), h = qRound(693 * ratio);
    QCOMPARE(scaled.value("window-pixels"), QStringLiteral("%1x%2").arg(w).arg(h));
    // The same picture serves 1.5 and 2. Divided by its ratio of 2 it measures 800x641, the size
    // of the picture used at scale 1.
    QCOMPARE(scaled.value("splash-picture"), QStringLiteral("1600x1282 ratio 2"));
    // 36 pixels at 1.5 and 48 at 2.
    const int icon = qRound(24 * ratio);
    QVERIFY2(scaled.value("icon-pixels") == QStringLiteral("%1x%1").arg(icon),
             qPrintable(scaled.value("icon-pixels")));
    QCOMPARE(one.value("splash-picture"), QStringLiteral("800x641 ratio 1"));
}

void TestScale::placement_data() {
    QTest::addColumn<QRect>("available"); // the screen's free area
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("at");
    // 691 x 693 at 100 %, and at 150 % on a 1080p screen less its taskbar:
    // too tall, so the title bar stays at the top and the bottom runs off.
    QTest::newRow("fits: in the middle")
        << QRect(0, 0, 1920, 1040) << QSize(691, 693) << QPoint(614, 173);
    QTest::newRow("too tall at 150 %")
        << QRect(0, 0, 1280, 693) << QSize(691, 693) << QPoint(294, 0);
    // Centring would give negative coordinates here; the window is held at the area's top left
    // corner instead.
    QTest::newRow("too tall and wide") << QRect(0, 0, 640, 480) << QSize(691, 693) << QPoint(0, 0);
    // The area's own origin counts: 1920 + (1280 - 691) / 2 gives 2214, and the top stays at 40,
    // below the taskbar.
    QTest::newRow("a second screen, taskbar on top")
        << QRect(1920, 40, 1280, 600) << QSize(691, 693) << QPoint(2214, 40);
}

void TestScale::placement() {
    QFETCH(QRect, available);
    QFETCH(QSize, window);
    QFETCH(QPoint, at);
    QCOMPARE(ScreenPlace::centred(available, window), at);
}

// Written out instead of QTEST_MAIN because --dump must be caught before qExec parses the
// arguments. Both paths need the QApplication first.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--dump")))
        return dump();
    TestScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scale.moc"
