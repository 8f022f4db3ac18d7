// A dialog's lease of the window's line: the line is lent to one holder at a
// time, a refused lease leaves the holder's line alone, and each lease gives
// back the line it got once, whether released or destroyed, and never after.
#include "consolefixture.h"
#include "linelease.h"

#include <QSignalSpy>

namespace {

// The window, its port open, and the engine that lends the line.
struct Line : Console {
    Line() {
        create();
        openPort();
    }
    RequestEngine& engine() { return window->engine(); }
    // A lease of the line, naming its holder name.
    std::unique_ptr<LineLease> lease(const QString& name) {
        return std::make_unique<LineLease>(engine(), [name] { return name; });
    }
    QString holder() {
        return engine().LineBorrower() == RequestEngine::Borrower::Dialog
                   ? engine().LineBorrowerName()
                   : QString();
    }
};

} // namespace

class TestLineLease : public QObject {
    Q_OBJECT
private slots:
    void lendsToOneAndReturnsOnce();
    void refusedLeavesTheHoldersLine();
    void endedBeforeTheLineComes();
};

void TestLineLease::lendsToOneAndReturnsOnce() {
    Line l;
    auto a = l.lease("A");
    auto b = l.lease("B");
    QSignalSpy heldA(a.get(), &LineLease::heldChanged);
    int started = 0;
    // An idle line is lent at once.
    QVERIFY(a->borrow([&] { ++started; }));
    QCOMPARE(started, 1);
    QVERIFY(a->held());
    QCOMPARE(l.holder(), QStringLiteral("A"));
    a->release();
    QCOMPARE(l.holder(), QString());
    QCOMPARE(heldA.size(), 2);
    QCOMPARE(heldA[0][0].toBool(), true);
    QCOMPARE(heldA[1][0].toBool(), false);

    // Released again, or gone, A gives back nothing: B keeps the line.
    QVERIFY(b->borrow([] {}));
    a->release();
    QCOMPARE(heldA.size(), 2);
    a.reset();
    QCOMPARE(l.holder(), QStringLiteral("B"));
    // B gone in the middle: the line is back.
    b.reset();
    QCOMPARE(l.engine().LineRefusal(), QString());
}

void TestLineLease::refusedLeavesTheHoldersLine() {
    Line l;
    auto holder = l.lease("B");
    QVERIFY(holder->borrow([] {}));
    const QString busy = QStringLiteral("B正在与模块通讯，请稍候!");
    for (const auto refusal : {LineLease::Refusal::Told, LineLease::Refusal::Silent}) {
        auto a = l.lease("A");
        QSignalSpy held(a.get(), &LineLease::heldChanged);
        bool started = false;
        QVERIFY(!a->borrow([&] { started = true; }, refusal));
        QVERIFY(!started && !a->held() && held.isEmpty());
        a.reset();
        QCOMPARE(l.holder(), QStringLiteral("B"));
    }
    QCOMPARE(l.prompter.texts(), QStringList{busy}); // told once, silent once

    // A scan's line the same.
    holder.reset();
    l.engine().LendLineToScan();
    auto a = l.lease("A");
    QVERIFY(!a->borrow([] {}));
    a.reset();
    QCOMPARE(l.prompter.texts().last(), QStringLiteral("正在自动查找，请稍候!"));
    QCOMPARE(l.engine().LineBorrower(), RequestEngine::Borrower::Scan);
    l.engine().ReturnLine();
}

void TestLineLease::endedBeforeTheLineComes() {
    // The operator's read waits for its reply: the line comes after it.
    for (const bool destroyed : {false, true}) {
        Line l;
        l.click("Command8");
        auto a = l.lease("A");
        bool started = false;
        QVERIFY(a->borrow([&] { started = true; }));
        QVERIFY(!started && a->held());
        if (destroyed)
            a.reset();
        else
            a->release();
        QCOMPARE(l.engine().LineRefusal(), QString());
        l.clock.advance(3000);
        QVERIFY(!started);
        QCOMPARE(l.engine().LineBorrower(), RequestEngine::Borrower::None);
    }
}

QTEST_MAIN(TestLineLease)
#include "test_linelease.moc"
