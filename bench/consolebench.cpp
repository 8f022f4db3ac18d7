// Microbenchmarks of the frame codec, of a reply's way through the request
// engine into the window, and of the monitor log as it grows. The window is
// the real one, offscreen, on BenchPortLayer and BenchTimeBase.
#include "benchservices.h"
#include "ccomm.h"
#include "framecodec.h"
#include "frmmain.h"
#include "requestengine.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

// A read of all eight temperatures, as the console sends it (CRC added by BuildFrame).
constexpr auto kReadAllCommand = u"00 03 00 28 00 08";
// Its reply: 25.3, -12.8, 0, 100.5, -0.5, a broken sensor, 27.4, 24.5.
constexpr auto kReadAllReplyText = u"00 03 10 00 FD FF 80 00 00 03 ED FF FB F8 00 01 12 00 F5";
const std::array<QString, 8> kExpectedTexts = {QStringLiteral("25.3"), QStringLiteral("-12.8"),
                                               QStringLiteral("0"),    QStringLiteral("100.5"),
                                               QStringLiteral("-0.5"), QStringLiteral("错误"),
                                               QStringLiteral("27.4"), QStringLiteral("24.5")};

QByteArray readAllReply() {
    static const QByteArray reply = *FrameCodec::BuildFrame(kReadAllReplyText);
    return reply;
}

// Both kinds of entry an exchange logs, in the engine's own wording.
const std::array<QString, 2>& monitorEntries() {
    static const std::array<QString, 2> entries = {
        QStringLiteral("发送: \r\n") +
            FrameCodec::GetHEXString(*FrameCodec::BuildFrame(kReadAllCommand)),
        QStringLiteral("接收: \r\n") + FrameCodec::GetHEXString(readAllReply())};
    return entries;
}

struct BenchConsole {
    BenchConsole()
        : window(
              ConsoleServices{sio, time, prompter, QStringLiteral("velkor-bench"), nullptr, {}}) {
        window.show();
        QCoreApplication::processEvents();
        log = window.findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
        for (int n = 1; n <= 8; ++n)
            boxes[size_t(n - 1)] = window.findChild<QLineEdit*>(QStringLiteral("CH%1").arg(n));
    }

    // Empties the log the way CLR does, then logs `entries` exchanges' worth
    // of entries through the window itself.
    void fillLog(int entries) {
        if (logEntries == entries)
            return;
        log->setPlainText(QStringLiteral(" "));
        for (int i = 0; i < entries; ++i)
            window.AppendMonitor(monitorEntries()[size_t(i % 2)]);
        QCoreApplication::processEvents();
        logEntries = entries;
    }

    // What 读取所有 does before it sends: blank boxes, PendingCmd 6.
    void prepareReadAll() {
        for (QLineEdit* box : boxes)
            box->setText(QStringLiteral(" "));
        window.engine().PendingCmd = PendingCode::ReadAllTemperatures;
    }

    // The reply arrives and the connection's poll takes it in.
    void receive(const QByteArray& bytes) {
        sio.queue(bytes);
        emit window.timerPCComm()->Timer();
    }

    bool decodedAsExpected() const {
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i]->text() != kExpectedTexts[i])
                return false;
        }
        return true;
    }

    BenchPortLayer sio;
    BenchTimeBase time;
    SilentPrompter prompter;
    frmMain window;
    QPlainTextEdit* log = nullptr;
    std::array<QLineEdit*, 8> boxes{};
    int logEntries = -1; // unknown until fillLog
};

// Made on first use and destroyed before the application object.
std::unique_ptr<BenchConsole> theConsole;

BenchConsole& console() {
    if (!theConsole)
        theConsole = std::make_unique<BenchConsole>();
    return *theConsole;
}

void BM_BuildFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto frame = FrameCodec::BuildFrame(kReadAllCommand);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_BuildFrame);

void BM_CheckCRC(benchmark::State& state) {
    const QByteArray reply = readAllReply();
    if (reply.size() != 21 || !FrameCodec::CheckCRC(reply, qint16(reply.size()))) {
        state.SkipWithError("the reply is not 21 bytes with a valid CRC");
        return;
    }
    for (auto _ : state) {
        bool ok = FrameCodec::CheckCRC(reply, qint16(reply.size()));
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_CheckCRC);

void BM_GetHEXString(benchmark::State& state) {
    const QByteArray reply = readAllReply();
    for (auto _ : state) {
        QString text = FrameCodec::GetHEXString(reply);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_GetHEXString);

void BM_GetByteArrForHexString(benchmark::State& state, QStringView text) {
    for (auto _ : state) {
        auto bytes = FrameCodec::GetByteArrForHexString(text, u" ");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK_CAPTURE(BM_GetByteArrForHexString, command_6_bytes, QStringView(kReadAllCommand));
BENCHMARK_CAPTURE(BM_GetByteArrForHexString, reply_19_bytes, QStringView(kReadAllReplyText));

// RequestEngine::ParseReply of a read-all reply that the poll has already
// taken in: GetData, the CRC check, the temperature panel filling its eight
// boxes, and (monitor:1) the log entry. Preparing each round is not timed.
void BM_ParseReply(benchmark::State& state) {
    BenchConsole& c = console();
    const bool monitor = state.range(0) != 0;
    c.window.engine().AllowMonitor = monitor;
    c.fillLog(0);
    const QByteArray reply = readAllReply();

    c.prepareReadAll();
    c.receive(reply);
    c.window.engine().ParseReply();
    if (c.window.engine().RecvBytes != reply || !c.decodedAsExpected()) {
        state.SkipWithError("the read-all reply was not decoded into CH1..CH8");
        return;
    }

    // The log is emptied now and then, so that its length does not count here.
    constexpr int kLogLimit = 4096;
    int logged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (monitor && ++logged == kLogLimit) {
            c.logEntries = -1;
            c.fillLog(0);
            logged = 0;
        }
        c.prepareReadAll();
        c.receive(reply);
        state.ResumeTiming();
        c.window.engine().ParseReply();
    }
    c.logEntries = -1;
    c.window.engine().AllowMonitor = true;
}
BENCHMARK(BM_ParseReply)->ArgName("monitor")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// frmMain::AppendMonitor on a log that already holds range(0) entries. Each
// round appends a batch, then (untimed) cuts the batch off again, so the
// log stays at its size; per_entry is the time of one entry. painted:1 lets
// the window repaint after each entry, as the event loop would.
constexpr int kBatch = 100;

// The timed work of one round, kept out of line so that callgrind can count
// its instructions alone (--toggle-collect='*appendBatch*'), apart from the
// filling of the log.
[[gnu::noinline]] void appendBatch(BenchConsole& c, bool painted) {
    for (int i = 0; i < kBatch; ++i) {
        c.window.AppendMonitor(monitorEntries()[size_t(i % 2)]);
        if (painted)
            QCoreApplication::processEvents();
    }
}

void BM_AppendMonitor(benchmark::State& state) {
    BenchConsole& c = console();
    const int size = int(state.range(0));
    const bool painted = state.range(1) != 0;
    c.fillLog(size);
    QTextDocument* doc = c.log->document();
    const int blocksBefore = doc->blockCount();

    for (auto _ : state) {
        const int end = doc->characterCount() - 1;
        appendBatch(c, painted);
        state.PauseTiming();
        QTextCursor cut(doc);
        cut.setPosition(end);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        if (painted)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (doc->blockCount() != blocksBefore)
        state.SkipWithError("the log did not return to its size between rounds");
    state.counters["per_entry"] = benchmark::Counter(
        kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendMonitor)
    ->ArgNames({"entries", "painted"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window reads its settings when it is made: keep the user's out of it.
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theConsole.reset();
    return 0;
}
