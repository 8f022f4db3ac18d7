// The bounded call that a serial open runs in: a call that does not return
// within the bound is given up on, the caller goes on at the bound, and
// what the call returns afterwards is cleaned up on its own thread without
// touching anything of the caller's. Real time, with wide margins: the
// logic is the threads'.
#include "boundedcall.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// What the call hands back, counting its copies alive.
struct Token {
    explicit Token(std::shared_ptr<std::atomic<int>> alive) : alive(std::move(alive)) {
        ++*this->alive;
    }
    ~Token() { --*alive; }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    std::shared_ptr<std::atomic<int>> alive;
    QThread* handedOverOn = nullptr;
};

bool eventually(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QTest::qWait(10);
    return done();
}

} // namespace

class TestBoundedCall : public QObject {
    Q_OBJECT
private slots:
    void resultWithinTheBound_data();
    void resultWithinTheBound();
    void hungCallIsGivenUpAtTheBound();
    void lateResultIsDiscardedOnItsThread();
    void callsStartedTogetherShareOneBound();
};

void TestBoundedCall::resultWithinTheBound_data() {
    QTest::addColumn<int>("workMs");
    QTest::addColumn<int>("boundMs");
    QTest::newRow("at once") << 0 << 2000;
    QTest::newRow("a moment") << 50 << 2000;
}

void TestBoundedCall::resultWithinTheBound() {
    QFETCH(int, workMs);
    QFETCH(int, boundMs);
    auto alive = std::make_shared<std::atomic<int>>(0);
    QThread* const caller = QThread::currentThread();
    BoundedCall<std::unique_ptr<Token>> call({
        [=] {
            QThread::msleep(workMs);
            return std::make_unique<Token>(alive);
        },
        [](std::unique_ptr<Token>& t) { t->handedOverOn = QThread::currentThread(); },
        {},
    });
    QElapsedTimer t;
    t.start();
    auto result = call.wait(boundMs);
    QVERIFY(result.has_value());
    QVERIFY(t.elapsed() < boundMs);
    QVERIFY(*result);
    // Handed over on the call's thread, while the caller waited.
    QVERIFY((*result)->handedOverOn != caller);
    QVERIFY(call.returned());
    QCOMPARE(alive->load(), 1);
    result.reset();
    QCOMPARE(alive->load(), 0);
}

void TestBoundedCall::hungCallIsGivenUpAtTheBound() {
    auto release = std::make_shared<QSemaphore>();
    BoundedCall<int> call({[release] {
                               release->acquire();
                               return 1;
                           },
                           {},
                           {}});
    QElapsedTimer t;
    t.start();
    QVERIFY(!call.wait(200).has_value());
    const qint64 waited = t.elapsed();
    QVERIFY2(waited >= 190 && waited < 1500, qPrintable(QString::number(waited)));
    QVERIFY(!call.returned());
    release->release();
    QVERIFY(eventually([&] { return call.returned(); }));
}

void TestBoundedCall::lateResultIsDiscardedOnItsThread() {
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<QSemaphore>();
    auto handedOver = std::make_shared<std::atomic<bool>>(false);
    auto discardedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    {
        BoundedCall<std::unique_ptr<Token>> call({
            [=] {
                release->acquire();
                return std::make_unique<Token>(alive);
            },
            [=](std::unique_ptr<Token>&) { *handedOver = true; },
            [=](std::unique_ptr<Token>&) { *discardedOn = QThread::currentThread(); },
        });
        QVERIFY(!call.wait(50).has_value());
        // The caller's handle goes before the call returns.
    }
    release->release();
    QVERIFY(eventually([&] { return discardedOn->load() != nullptr; }));
    QVERIFY(discardedOn->load() != QThread::currentThread());
    QVERIFY(!*handedOver);
    QVERIFY(eventually([&] { return alive->load() == 0; }));
}

void TestBoundedCall::callsStartedTogetherShareOneBound() {
    // Three drivers that hang and one that answers, as in a port listing:
    // the listing waits one bound, not three.
    auto release = std::make_shared<QSemaphore>();
    QList<BoundedCall<int>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.append(BoundedCall<int>({[release, i] {
                                           release->acquire();
                                           return i;
                                       },
                                       {},
                                       {}}));
    }
    calls.append(BoundedCall<int>({[] { return 7; }, {}, {}}));
    QElapsedTimer t;
    t.start();
    const QList<std::optional<int>> results = waitAll(calls, 300);
    const qint64 waited = t.elapsed();
    QVERIFY2(waited >= 290 && waited < 800, qPrintable(QString::number(waited)));
    QCOMPARE(results.size(), 4);
    QVERIFY(!results[0] && !results[1] && !results[2]);
    QCOMPARE(results[3], std::optional<int>(7));
    release->release(3);
    QVERIFY(eventually([&] {
        return calls[0].returned() && calls[1].returned() && calls[2].returned();
    }));
}

QTEST_GUILESS_MAIN(TestBoundedCall)
#include "test_boundedcall.moc"
