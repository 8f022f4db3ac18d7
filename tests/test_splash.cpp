// The splash window in virtual time, and the web address it opens.
#include "frmsplash.h"
#include "modopenfile.h"
#include "module1.h"
#include "virtualclock.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

namespace {

// Keeps the addresses in the order they were asked for and starts no browser, so a test can check
// both what was opened and how often.
class RecordingShell final : public Shell {
public:
    void openUrl(const QUrl& url) override { opened.append(url); }
    QList<QUrl> opened;
};

// A splash as the start routine shows it, with a main window that is only counted.
struct Splash {
    Splash() {
        // The flag is global and an earlier test may have left it false, so it is set again before
        // each splash is made.
        Module1::SplashTimerOn = true;
        // The callback stands in for creating the main window. It holds this, and the splash
        // refers to the clock and shell here, so a Splash must stay where it was built.
        splash = std::make_unique<frmSplash>(clock, shell, [this] {
            ++mainShown;
            if (duringCreation)
                duringCreation();
        });
        splash->show();
    }
    template <class T> T* get(const char* name) {
        // A missing widget ends the whole program with its name, so callers can use the pointer
        // without a check.
        T* w = splash->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    void click(QWidget* on, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(on, button, {}, at);
    }
    // The point lies on the picture, well above the frame that starts at y = 642.
    void clickFace() { click(splash.get(), QPoint(400, 300)); }
    // The event is handed straight to the widget, so neither the real pointer's position nor the
    // window's exposure plays a part, and the handler has finished when the call returns.
    void moveOver(QWidget* w, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    // Sent directly, since no real change of focus takes place in the test.
    void activate() {
        QEvent e(QEvent::WindowActivate);
        QApplication::sendEvent(splash.get(), &e);
    }
    QColor urlColour() { return get<QLabel>("labURL")->palette().color(QPalette::WindowText); }

    VirtualClock clock;
    RecordingShell shell;
    int mainShown = 0;
    std::function<void()> duringCreation;
    // Declared last and so destroyed first, while the clock and shell it uses still exist.
    std::unique_ptr<frmSplash> splash;
};

} // namespace

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void leftAlone();
    void clickOnTheFace_data();
    void clickOnTheFace();
    void clicksThatDoNothing();
    void reactivationAfterTheMainWindowStopsTheTimer();
    void webAddress();
    void urlColour();
    void mainWindowOnceWhileItsCreationHoldsAMessage();
    void webAddressOf_data();
    void webAddressOf();
};

void TestSplash::layout() {
    Splash s;
    QCOMPARE(s.splash->size(), QSize(801, 712));
    QVERIFY(s.splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(s.splash->windowType(), Qt::SplashScreen);
    auto* frame = s.get<QGroupBox>("Frame1");
    QCOMPARE(frame->geometry(), QRect(0, 642, 802, 67));
    QCOMPARE(frame->title(), QStringLiteral("版权信息"));
    auto* label1 = s.get<QLabel>("Label1");
    QCOMPARE(label1->geometry(), QRect(9, 18, 484, 19));
    QCOMPARE(label1->text(), SplashVersionText());
    QVERIFY(label1->text().contains(QStringLiteral(VELKOR_VERSION)));
    auto* url = s.get<QLabel>("labURL");
    QCOMPARE(url->text(), QStringLiteral("www.velkor.example"));
    QCOMPARE(url->pos(), QPoint(346, 36));
    QVERIFY(url->alignment().testFlag(Qt::AlignRight));
    // The width depends on the installed font, so the address is measured instead of being
    // compared with a fixed number.
    QVERIFY(url->width() >= url->fontMetrics().horizontalAdvance(url->text()));
    for (QLabel* l : {label1, url})
        QCOMPARE(l->font().pointSize(), 9);

    // The picture is drawn from the top left and fills the window above the frame.
    const QImage face = s.splash->grab().toImage();
    // (799, 640) is the last pixel of an 800x641 picture. Equal colours there and at the top left
    // mean it is drawn without offset or scaling.
    const QImage picture(QStringLiteral(":/velkor/splash.jpg"));
    QCOMPARE(picture.size(), QSize(800, 641));
    QCOMPARE(face.pixelColor(0, 0), picture.pixelColor(0, 0));
    QCOMPARE(face.pixelColor(799, 640), picture.pixelColor(799, 640));
}

void TestSplash::leftAlone() {
    Splash s;
    QVERIFY(s.splash->Timer1()->Enabled()); // the first activation comes with the show
    QCOMPARE(s.splash->Timer1()->Interval(), 100);
    // With a tick every 100 ms, 1499 ms holds 14 ticks. The next millisecond brings the fifteenth,
    // and with it the main window.
    s.clock.advance(1499);
    QCOMPARE(s.mainShown, 0);
    QVERIFY(Module1::SplashTimerOn);
    s.clock.advance(1);
    QCOMPARE(s.mainShown, 1);
    QVERIFY(!Module1::SplashTimerOn);
    // This reaches 1999 ms, one short of the twentieth tick, which closes the splash and stops the
    // timer.
    s.clock.advance(499);
    QVERIFY(s.splash->isVisible());
    s.clock.advance(1);
    QVERIFY(!s.splash->isVisible());
    QVERIFY(!s.splash->Timer1()->Enabled());
    // Closing sets the count back to 0. The ten seconds that follow show that nothing starts it
    // again.
    QCOMPARE(s.splash->SplashTicks(), 0);
    s.clock.advance(10000);
    QCOMPARE(s.mainShown, 1);
}

void TestSplash::clickOnTheFace_data() {
    QTest::addColumn<int>("at");
    // Before 1.5 s the click brings the main window up at once, rather than
    // end the program with the splash.
    QTest::newRow("before the main window") << 1000;
    QTest::newRow("after the main window") << 1700;
}

void TestSplash::clickOnTheFace() {
    QFETCH(int, at);
    Splash s;
    // At 1000 ms the main window is still to come and the click must create it. At 1700 ms it has
    // been there for 200 ms and the click must not create another. Both rows therefore expect a
    // count of one.
    s.clock.advance(at);
    s.clickFace();
    QVERIFY(!s.splash->isVisible());
    QVERIFY(!s.splash->Timer1()->Enabled());
    QCOMPARE(s.mainShown, 1);
    QVERIFY(!Module1::SplashTimerOn);
    s.clock.advance(10000);
    QCOMPARE(s.mainShown, 1);
}

void TestSplash::clicksThatDoNothing() {
    Splash s;
    s.clock.advance(500);
    s.click(s.get<QGroupBox>("Frame1"), QPoint(600, 30));
    s.click(s.get<QLabel>("Label1"), QPoint(5, 5));
    s.click(s.splash.get(), QPoint(400, 300), Qt::RightButton);
    QVERIFY(s.splash->isVisible());
    QVERIFY(s.splash->Timer1()->Enabled());
    // Five ticks in 500 ms: none of the three clicks closed the splash, stopped the timer or
    // changed the count.
    QCOMPARE(s.splash->SplashTicks(), 5);
    QVERIFY(s.shell.opened.isEmpty());
}

void TestSplash::reactivationAfterTheMainWindowStopsTheTimer() {
    Splash s;
    s.clock.advance(1000);
    s.activate(); // before the main window: counting goes on
    QVERIFY(s.splash->Timer1()->Enabled());
    // The clock is now at 1600 ms, after the main window at 1500 and before the splash would close
    // by itself at 2000.
    s.clock.advance(600);
    QCOMPARE(s.mainShown, 1);
    s.activate();
    QVERIFY(!s.splash->Timer1()->Enabled());
    // The timer no longer runs, so no amount of time closes the splash.
    s.clock.advance(10000);
    QVERIFY(s.splash->isVisible()); // until its face is clicked
    s.clickFace();
    QVERIFY(!s.splash->isVisible());
    QCOMPARE(s.mainShown, 1);
}

void TestSplash::webAddress() {
    Splash s;
    s.clock.advance(700);
    auto* url = s.get<QLabel>("labURL");
    s.click(url, QPoint(3, 3));
    QCOMPARE(s.shell.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.velkor.example"))});
    QCOMPARE(s.shell.opened.first(), ModOpenFile::WebAddressOf(url->text()));
    QVERIFY(s.splash->isVisible());
    QVERIFY(s.splash->Timer1()->Enabled());
    QCOMPARE(s.splash->SplashTicks(), 7);
    // 700 + 800 = 1500 ms, the usual moment for the main window, so the click on the address cost
    // no ticks.
    s.clock.advance(800);
    QCOMPARE(s.mainShown, 1); // counting went on as before
}

void TestSplash::urlColour() {
    Splash s;
    auto* url = s.get<QLabel>("labURL");
    auto* frame = s.get<QGroupBox>("Frame1");
    const QColor blue(0, 0, 255);
    const QColor black(0, 0, 0);
    // The starting colour is kept as found. The test asks only that moving over the other label
    // leaves it alone.
    const QColor initial = s.urlColour();
    s.moveOver(s.get<QLabel>("Label1"), QPoint(5, 5)); // over the other label: nothing
    QCOMPARE(s.urlColour(), initial);
    s.moveOver(url, QPoint(2, 2));
    QCOMPARE(s.urlColour(), blue);
    // It is the move over the frame that turns the address black. The picture does not do so, as
    // the last step shows.
    s.moveOver(frame, QPoint(700, 40));
    QCOMPARE(s.urlColour(), black);
    s.moveOver(url, QPoint(2, 2));
    s.moveOver(s.splash.get(), QPoint(400, 300)); // straight onto the picture: stays blue
    QCOMPARE(s.urlColour(), blue);
}

void TestSplash::mainWindowOnceWhileItsCreationHoldsAMessage() {
    // The main window's creation shows "未发现串口!" and the operator takes
    // 3 s to close it: the splash ticks meanwhile are not counted.
    Splash s;
    // Advances the clock from inside the callback, so the 3 s pass while the tick that creates the
    // main window is still being handled.
    s.duringCreation = [&s] { s.clock.advance(3000); };
    s.clock.advance(1500);
    QCOMPARE(s.clock.now(), 4500);
    QCOMPARE(s.mainShown, 1);
    QVERIFY(s.splash->isVisible());
    // The 30 ticks that fall due in those 3 s leave the count at 15. Had they counted, the splash
    // would have passed 20 and closed before the operator was done.
    QCOMPARE(s.splash->SplashTicks(), 15);
    s.duringCreation = nullptr;
    // Five more ticks take the count from 15 to 20, so the splash closes at 5000 ms on the virtual
    // clock.
    s.clock.advance(500);
    QVERIFY(!s.splash->isVisible());
    QCOMPARE(s.mainShown, 1);
}

// An empty second column means the target is refused. A bare host name gets https, and what
// carries a scheme other than http or https, or is a path, gives no address.
void TestSplash::webAddressOf_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("url");
    QTest::newRow("bare host") << "www.velkor.example"
                               << "https://www.velkor.example";
    QTest::newRow("upper case, spaces") << "  WWW.VELKOR.EXAMPLE "
                                        << "https://www.velkor.example";
    // A given http scheme is kept and not raised to https, and path and query pass through
    // unchanged.
    QTest::newRow("http") << "http://www.velkor.example/a?b=1"
                          << "http://www.velkor.example/a?b=1";
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "";
    QTest::newRow("a program") << "/usr/bin/xterm"
                               << "";
    QTest::newRow("another scheme") << "javascript:alert(1)"
                                    << "";
    QTest::newRow("ssh") << "ssh://host.example"
                         << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSplash::webAddressOf() {
    QFETCH(QString, target);
    QFETCH(QString, url);
    const QUrl got = ModOpenFile::WebAddressOf(target);
    // Refused targets come back as an invalid QUrl, which is turned into an empty string to match
    // the table.
    QCOMPARE(got.isValid() ? got.toString() : QString(), url);
    RecordingShell shell;
    // Opening has to agree with the conversion: one call to the shell for an accepted target and
    // none for a refused one.
    ModOpenFile::ShellOpen(shell, target, QString(), ModOpenFile::SW_SHOWNOACTIVATE);
    QCOMPARE(shell.opened.size(), url.isEmpty() ? 0 : 1);
}

// Creates the QApplication that the splash widgets need before the first slot runs.
QTEST_MAIN(TestSplash)
#include "test_splash.moc"
