// Lines as technicians own them, in virtual time: an adapter that echoes what
// it sends, a USB adapter that hands bytes over in bursts, a bus that puts a
// stray byte before some replies. The request/reply client (velkor-cli's),
// the window's engine, F5 and the bus scan must give exactly what a clean
// line gives, and an echo must never pass for an answer.
#include "busscan.h"
#include "ccomm.h"
#include "configdialog.h"
#include "frmmain.h"
#include "linemodel.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleengine.h"
#include "recordingprompter.h"
#include "virtualclock.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <vector>

using namespace ModuleRegisters;
using Echo = EchoCanceller::Echo;

namespace {

// Modules on the line: each answers what is addressed to it.
struct Bus {
    explicit Bus(const QList<quint8>& stations = {1}) {
        for (const quint8 s : stations) {
            ModuleSetup setup;
            setup.station = s;
            setup.seed = s;
            setup.drift = false;
            modules.emplace_back(setup);
        }
        line.module = [this](const QByteArray& request) {
            QByteArray reply;
            if (silent)
                return reply;
            for (ModuleEngine& m : modules) {
                if (const QByteArray r = m.answer(request, clock.now()).reply; !r.isEmpty())
                    reply = r;
            }
            return reply;
        };
    }
    quint16 peek(quint16 address, int index = 0) {
        quint16 v = 0;
        modules[size_t(index)].readRegister(address, clock.now(), v);
        return v;
    }
    // The reply the first module gives to request, asked of a twin.
    QByteArray replyTo(const ModbusRequest& request) {
        ModuleEngine twin = modules.front();
        return twin.answer(request.frame(), clock.now()).reply;
    }

    VirtualClock clock;
    LineModel line{clock};
    std::vector<ModuleEngine> modules;
    bool silent = false;
};

// echo x USB latency x stray bytes: every line a technician may meet; for
// the client also whether the port tells of arriving bytes.
void addLines(bool andNotified = false) {
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("stray");
    QTest::addColumn<bool>("notified");
    for (const bool notified : andNotified ? QList<bool>{false, true} : QList<bool>{false}) {
        for (const bool echo : {false, true}) {
            for (const int latency : {0, 16}) {
                for (const bool stray : {false, true}) {
                    const QByteArray name =
                        QByteArray(echo ? "echo" : "no echo") + ", " + QByteArray::number(latency) +
                        " ms" + (stray ? ", stray bytes" : "") + (notified ? ", notified" : "");
                    QTest::newRow(name.constData()) << echo << latency << stray << notified;
                }
            }
        }
    }
}

// velkor-cli's client on the line: one exchange at a time, run to its end.
// On a port that tells of arriving bytes, velkor-cli's poll is a backstop
// only, here so slow that every exchange must keep time without it.
struct Client {
    explicit Client(Bus& bus, bool notified = false) : bus(bus), comm(bus.line, bus.clock) {
        bus.line.notifies = notified;
        poll = bus.clock.createTimer(&comm);
        client = std::make_unique<ModbusClient>(comm, *poll, bus.clock);
        poll->setInterval(notified ? 10000 : 2); // as velkor-cli polls, once the connection has it
        connect();
    }
    void connect() { QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0); }
    ModbusResult call(const ModbusRequest& request) {
        std::optional<ModbusResult> result;
        QObject context;
        client->submit(request, &context, [&](const ModbusResult& r) { result = r; });
        for (int ms = 0; !result && ms < 20000; ++ms)
            bus.clock.advance(1);
        return result.value_or(ModbusResult{});
    }

    Bus& bus;
    cComm comm;
    LentTimer* poll = nullptr;
    std::unique_ptr<ModbusClient> client;
};

// The window on the line, its port open at 9600 bit/s, station 1.
struct Window {
    explicit Window(Bus& bus) : bus(bus) {
        window = std::make_unique<frmMain>(ConsoleServices{
            bus.line, bus.clock, prompter, QStringLiteral("velkor-lines-test"), nullptr, {}});
        window->findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
        combo("Combt")->setCurrentText(QStringLiteral("9600"));
    }
    QComboBox* combo(const char* name) {
        return window->findChild<QComboBox*>(QString::fromLatin1(name));
    }
    QLineEdit* box(const QString& name) { return window->findChild<QLineEdit*>(name); }
    void click(const char* name) {
        window->findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }
    QString log() {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"))->toPlainText();
    }

    Bus& bus;
    RecordingPrompter prompter;
    std::unique_ptr<frmMain> window;
};

QString received(const QByteArray& reply) {
    return QStringLiteral("接收: \n") + QString::fromLatin1(reply.toHex(' ').toUpper());
}

} // namespace

class TestRealLines : public QObject {
    Q_OBJECT
private slots:
    void clientGetsExactValues_data() { addLines(true); }
    void clientGetsExactValues();
    void echoAloneIsNoAnswer_data();
    void echoAloneIsNoAnswer();
    void notifiedClientKeepsTime();
    void frameGapInMicroseconds_data();
    void frameGapInMicroseconds();
    void writeReplyIsNoEcho();
    void windowShowsTheModulesReply_data() { addLines(); }
    void windowShowsTheModulesReply();
    void configDialogReadsTheModule();
    void autoDetectFindsOnlyAModule_data();
    void autoDetectFindsOnlyAModule();
    void busScanAtTheLinesPace_data();
    void busScanAtTheLinesPace();
};

void TestRealLines::clientGetsExactValues() {
    QFETCH(bool, echo);
    QFETCH(int, latencyMs);
    QFETCH(bool, stray);
    QFETCH(bool, notified);
    Bus bus;
    bus.line.adapter = {echo, latencyMs, stray, 3};
    Client c(bus, notified);
    QCOMPARE(c.comm.Notifies(), notified);
    QSignalSpy noise(c.client.get(), &ModbusClient::noise);

    // A write as the first exchange on a fresh port: its reply carries the
    // request's own bytes, and must be neither taken for the echo nor
    // confirmed by the echo alone.
    const ModbusResult w = c.call(ModbusRequest::writeOne(1, kOffsetCH1, 15));
    QVERIFY2(w.ok(), qPrintable(w.message));
    QCOMPARE(w.reply, ModbusRequest::writeOne(1, kOffsetCH1, 15).frame());
    QCOMPARE(bus.peek(kOffsetCH1), quint16(15));

    for (int round = 0; round < 4; ++round) {
        const ModbusRequest temps = ModbusRequest::read(1, kTemperatureCH1, 8);
        const ModbusResult r = c.call(temps);
        QVERIFY2(r.ok(), qPrintable(r.message));
        QCOMPARE(r.attempts, 1); // never a retry for a reply that came whole
        QCOMPARE(r.reply, bus.replyTo(temps));
        const ModbusResult t =
            c.call(ModbusRequest::writeOne(1, kSensorTypeCH1, quint16(round % 2)));
        QVERIFY2(t.ok(), qPrintable(t.message));
        QCOMPARE(t.attempts, 1);
        QCOMPARE(bus.peek(kSensorTypeCH1), quint16(round % 2));
    }
    QCOMPARE(c.comm.Echo(), echo ? Echo::Yes : Echo::No);
    QCOMPARE(noise.isEmpty(), !stray);
}

void TestRealLines::echoAloneIsNoAnswer_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("notified");
    QTest::newRow("0 ms") << 0 << false;
    QTest::newRow("16 ms") << 16 << false;
    QTest::newRow("0 ms, notified") << 0 << true;
    QTest::newRow("16 ms, notified") << 16 << true;
}

void TestRealLines::echoAloneIsNoAnswer() {
    QFETCH(int, latencyMs);
    QFETCH(bool, notified);
    Bus bus;
    bus.silent = true;
    bus.line.adapter = {true, latencyMs, false, 3};
    Client c(bus, notified);
    QSignalSpy echoed(&c.comm, &cComm::OnEcho);
    // A write first: its echo arrives while it is still going out.
    const ModbusResult w = c.call(ModbusRequest::writeOne(1, kOffsetCH1, 15));
    QCOMPARE(w.status, ModbusResult::Status::NoReply);
    const ModbusResult r = c.call(ModbusRequest::read(1, kTemperatureCH1, 8));
    QCOMPARE(r.status, ModbusResult::Status::NoReply);
    // And once the port is known to echo, whatever the timing.
    const ModbusResult again = c.call(ModbusRequest::writeOne(1, kOffsetCH1, 15));
    QCOMPARE(again.status, ModbusResult::Status::NoReply);
    QCOMPARE(c.comm.Echo(), Echo::Yes);
    QCOMPARE(echoed.size(), 1);
    // The port opened again behind the same adapter: known, not told again.
    c.comm.CloseComm();
    c.connect();
    QCOMPARE(c.comm.Echo(), Echo::Yes);
    QCOMPARE(c.call(ModbusRequest::read(1, 0, 5)).status, ModbusResult::Status::NoReply);
    QCOMPARE(echoed.size(), 1);
}

void TestRealLines::notifiedClientKeepsTime() {
    // Told of each byte, the client takes a reply one frame gap after its
    // last byte and gives up on silence at its limit, with no poll ticking.
    Bus bus;
    bus.line.adapter = {false, 0, false, 3};
    Client c(bus, true);
    const auto module = bus.line.module;
    c.client->setTimeout(100);
    c.client->setRetries(0);
    const ModbusRequest temps = ModbusRequest::read(1, kTemperatureCH1, 8);
    qint64 start = bus.clock.now();
    QVERIFY(c.call(temps).ok());
    // 8 request bytes, 3 ms, 21 reply bytes at 9600 bit/s: the last byte is
    // in at 33.2 ms, seen at 34; 3.5 characters of 11 bits make 5 ms.
    QCOMPARE(bus.clock.now() - start, 39);

    // A reply that stops short ends at the connection's quiet time: its
    // fifth byte is in at 16.5 ms, seen at 17, quiet once more than 100 ms passed.
    bus.line.module = [](const QByteArray&) { return QByteArray::fromHex("0103100000"); };
    start = bus.clock.now();
    const ModbusResult shortReply = c.call(temps);
    QCOMPARE(shortReply.status, ModbusResult::Status::BadReply);
    QVERIFY2(shortReply.message.startsWith(QStringLiteral("incomplete reply")),
             qPrintable(shortReply.message));
    QCOMPARE(bus.clock.now() - start, 118);

    bus.line.module = [](const QByteArray&) { return QByteArray(); };
    start = bus.clock.now();
    QCOMPARE(c.call(temps).status, ModbusResult::Status::NoReply);
    QCOMPARE(bus.clock.now() - start, 100);

    // The next request first leaves the line quiet for the late-reply
    // window (the time-out, and a second at least), for the reply given up on.
    bus.line.module = module;
    start = bus.clock.now();
    QVERIFY(c.call(temps).ok());
    QCOMPARE(bus.clock.now() - start, LateReplyWindow::kDefaultMs + 39);
}

void TestRealLines::frameGapInMicroseconds_data() {
    // Where the last reply byte came at 34 ms, when the reply is taken: 4.01 ms
    // (3.5 characters of 11 bits) later, on whichever clock tells.
    QTest::addColumn<std::optional<qint64>>("pastTickUs"); // after the last byte
    QTest::addColumn<int>("takenMs");
    QTest::newRow("milliseconds only: 5 whole ticks") << std::optional<qint64>() << 39;
    QTest::newRow("microseconds, 4.00 ms at 38: not yet") << std::optional<qint64>(0) << 39;
    QTest::newRow("microseconds, 4.05 ms at 38") << std::optional<qint64>(50) << 38;
}

void TestRealLines::frameGapInMicroseconds() {
    QFETCH(std::optional<qint64>, pastTickUs);
    QFETCH(int, takenMs);
    Bus bus;
    bus.line.adapter = {false, 0, false, 3};
    Client c(bus, true);
    if (pastTickUs)
        bus.clock.microsAhead = 0;
    // Once the reply is whole, the clock runs that far past each tick.
    int bytes = 0;
    QObject::connect(c.client.get(), &ModbusClient::received, [&](const QByteArray& b) {
        if ((bytes += int(b.size())) == 21 && pastTickUs)
            bus.clock.microsAhead = *pastTickUs;
    });
    const qint64 start = bus.clock.now();
    QVERIFY(c.call(ModbusRequest::read(1, kTemperatureCH1, 8)).ok());
    QCOMPARE(bus.clock.now() - start, takenMs);
}

void TestRealLines::writeReplyIsNoEcho() {
    // Without echo, a write's reply equals its request; learned either way,
    // the port keeps taking it as the reply, also when the module answers
    // at once and USB bursts bring it late.
    for (const int latency : {0, 16}) {
        Bus bus;
        bus.line.adapter = {false, latency, false, 0};
        Client c(bus);
        for (int i = 0; i < 3; ++i) {
            const ModbusResult w = c.call(ModbusRequest::writeOne(1, kOffsetCH1 + i, quint16(i)));
            QVERIFY2(w.ok(), qPrintable(w.message));
        }
        QVERIFY(c.comm.Echo() != Echo::Yes);
    }
}

void TestRealLines::windowShowsTheModulesReply() {
    QFETCH(bool, echo);
    QFETCH(int, latencyMs);
    QFETCH(bool, stray);
    Bus bus;
    bus.line.adapter = {echo, latencyMs, stray, 3};
    Window w(bus);
    w.click("cmdOpenPort");

    // 设置 CH1's offset first, on the fresh port; then 读取所有 twice.
    w.box(QStringLiteral("just1"))->setText(QStringLiteral("1.5"));
    w.click("Command3");
    bus.clock.advance(2000);
    QCOMPARE(bus.peek(kOffsetCH1), quint16(15));
    const QByteArray write = ModbusRequest::writeOne(1, kOffsetCH1, 15).frame();
    QVERIFY2(w.log().contains(received(write)), qPrintable(w.log()));
    for (int round = 0; round < 2; ++round) {
        w.click("Command12");
        bus.clock.advance(2000);
        for (int ch = 0; ch < kChannels; ++ch) {
            const QString name = QStringLiteral("CH%1").arg(ch + 1);
            QCOMPARE(w.box(name)->text(),
                     ModuleCodes::tenthsText(qint16(bus.peek(quint16(kTemperatureCH1 + ch)))));
        }
    }
    const QString log = w.log();
    // After "接收:" the module's reply, never the request's echo.
    QVERIFY2(log.contains(received(bus.replyTo(ModbusRequest::read(0, kTemperatureCH1, 8)))),
             qPrintable(log));
    QVERIFY2(!log.contains(received(ModbusRequest::read(0, kTemperatureCH1, 8).frame())),
             qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("校验错误")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("无应答")), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("适配器回显")), echo ? 1 : 0);
    QCOMPARE(log.contains(QStringLiteral("噪声: ")), stray);
}

void TestRealLines::configDialogReadsTheModule() {
    // 模块配置's client behind an echoing USB adapter on a noisy bus: every
    // value as the module holds it, the stray bytes logged as noise.
    Bus bus;
    bus.line.adapter = {true, 16, true, 3};
    Window w(bus);
    w.click("cmdOpenPort");
    w.window->openConfig();
    ConfigDialog* d = w.window->configDialog();
    QVERIFY(d);
    d->findChild<QPushButton*>(QStringLiteral("btnRead"))->click();
    bus.clock.advance(5000);
    QVERIFY(!d->talking());
    auto* table = d->findChild<QTableWidget*>(QStringLiteral("tableConfig"));
    const QList<quint16> rows = ModuleConfig::shownOrder();
    for (const quint16 address : {kStationAddress, kRandomId, quint16(kSensorTypeCH1 + 7)}) {
        const auto row = int(rows.indexOf(address));
        QCOMPARE(table->item(row, 1)->text(), ModuleConfig::valueText(address, bus.peek(address)));
    }
    QVERIFY2(w.log().contains(QStringLiteral("噪声: ")), qPrintable(w.log()));
    QVERIFY2(!w.log().contains(QStringLiteral("无应答")), qPrintable(w.log()));
}

// The module runs at 9600 bit/s; the bus carries its bytes on while the
// scanner closes the port and opens it at the next rate, where they come in
// garbled. found: the rate F5 must report, "" for none, "9600?" for 9600 or
// none (a module slower to answer than the attempt waits).
void TestRealLines::autoDetectFindsOnlyAModule_data() {
    QTest::addColumn<bool>("module");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("stray");
    QTest::addColumn<bool>("glitch");
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<QString>("found");
    QTest::newRow("module, clean") << true << false << 0 << false << false << 3 << "9600";
    QTest::newRow("module, echo, 16 ms, stray bytes")
        << true << true << 16 << true << false << 3 << "9600";
    QTest::newRow("echo alone") << false << true << 0 << false << false << 3 << "";
    QTest::newRow("echo alone, 16 ms") << false << true << 16 << false << false << 3 << "";
    QTest::newRow("glitch byte alone") << false << true << 0 << false << true << 3 << "";
    QTest::newRow("glitch byte alone, 16 ms") << false << true << 16 << false << true << 3 << "";
    QTest::newRow("glitch byte, module") << true << true << 0 << false << true << 3 << "9600";
    QTest::newRow("glitch byte, module, 16 ms, stray bytes")
        << true << true << 16 << true << true << 3 << "9600";
    QTest::newRow("module turning round in 100 ms")
        << true << false << 0 << false << false << 100 << "9600?";
    QTest::newRow("module turning round in 100 ms, echo, 16 ms")
        << true << true << 16 << false << false << 100 << "9600?";
}

void TestRealLines::autoDetectFindsOnlyAModule() {
    QFETCH(bool, module);
    QFETCH(bool, echo);
    QFETCH(int, latencyMs);
    QFETCH(bool, stray);
    QFETCH(bool, glitch);
    QFETCH(int, turnaroundMs);
    QFETCH(QString, found);
    Bus bus;
    bus.silent = !module;
    bus.line.adapter = {echo, latencyMs, stray, turnaroundMs, glitch};
    bus.line.busOutlivesPort = true;
    Window w(bus);
    w.combo("Combt")->setCurrentText(QStringLiteral("300"));
    w.click("Command1");
    bus.clock.advance(20000);
    const QString log = w.log();
    QVERIFY2(log.contains(QStringLiteral("检测完成!")), qPrintable(log));
    const int answered = int(log.count(QStringLiteral("通讯正常")));
    if (found == QLatin1String("9600?"))
        found = answered ? QStringLiteral("9600") : QString();
    if (!found.isEmpty()) {
        QVERIFY2(log.contains(QStringLiteral("完成检测: COM-1, 波特率 = %1, 通讯正常").arg(found)),
                 qPrintable(log));
        QCOMPARE(answered, 1);
        QCOMPARE(w.combo("Combt")->currentText(), found);
    } else {
        QVERIFY2(!answered, qPrintable(log));
        QCOMPARE(w.combo("Combt")->currentText(), QStringLiteral("300"));
    }
    // Bytes that were no module's reply are shown, and said to be none.
    QCOMPARE(log.count(QStringLiteral("收到: ")) - answered,
             log.count(QStringLiteral("不是模块的应答")));
    if (!glitch && !module)
        QVERIFY2(!log.contains(QStringLiteral("收到: ")), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("适配器回显")), echo ? 1 : 0);
}

void TestRealLines::busScanAtTheLinesPace_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("echo");
    QTest::newRow("clean") << 0 << false;
    QTest::newRow("echo, 16 ms") << 16 << true;
}

void TestRealLines::busScanAtTheLinesPace() {
    QFETCH(int, latencyMs);
    QFETCH(bool, echo);
    // Modules that take the whole turnaround allowed, and one at each end.
    Bus bus({1, 7, 200, 247});
    bus.line.adapter = {echo, latencyMs, false, Probe::kTurnaroundMs};
    Client c(bus);
    BusScan scan(*c.client);
    scan.setAdapterLatency(latencyMs);
    QSignalSpy garbled(&scan, &BusScan::garbled);
    bool done = false;
    QObject::connect(&scan, &BusScan::finished, [&] { done = true; });
    const qint64 start = bus.clock.now();
    scan.start(BusScan::range(1, 247), 9600, 10);
    while (!done && bus.clock.now() - start < 60000)
        bus.clock.advance(1);
    QVERIFY(done);
    QList<int> found;
    for (const FoundStation& f : scan.found())
        found << f.station;
    QCOMPARE(found, (QList<int>{1, 7, 200, 247}));
    QVERIFY(garbled.isEmpty());
    // A silent station costs the probe's time on the wire and the reply's
    // allowance after it, and a poll tick or two: no more.
    const double probeAndFirstByte = 9 * 10 * 1000.0 / 9600;
    const int perStation =
        int(probeAndFirstByte) + Probe::replyStartMs(Probe::kTurnaroundMs, latencyMs) + 3;
    const qint64 took = bus.clock.now() - start;
    QVERIFY2(took <= 247 * perStation + 4 * 200, qPrintable(QString::number(took)));
    // The client as the scan found it.
    QCOMPARE(c.client->timeout(), ModbusClient::kDefaultTimeoutMs);
}

QTEST_MAIN(TestRealLines)
#include "test_real_lines.moc"
