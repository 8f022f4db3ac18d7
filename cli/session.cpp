#include "session.h"

#include "framecodec.h"
#include "output.h"
#include "plugins.h"
#ifdef Q_OS_WIN
#include "comports.h"
#endif
#include "programsettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <QHash>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint32 kDefaultRate = 9600;
const QString kConsoleName = QStringLiteral("velkor-console");

void logFrame(const char* direction, const QByteArray& bytes) {
    const QByteArray line =
        QByteArray(direction) + ' ' + FrameCodec::GetHEXString(bytes).toLatin1() + '\n';
    fputs(line.constData(), stderr);
}

// A time-out that a reply replyAfterMs after its request would meet, with
// room to spare, in round figures.
int suggestedTimeoutMs(int replyAfterMs) {
    constexpr int kStepMs = 100;
    return (replyAfterMs + 2 * kStepMs) / kStepMs * kStepMs;
}

// The watchdog's side: atomics and strings that are never freed, so that
// its thread, which runs until the program ends, touches nothing that goes.
std::atomic<int> watchedDepth{0};
std::atomic<qint64> lastBeatMs{0};
std::atomic<const char*> watchedPort{nullptr};

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (watchedDepth.load() <= 0 || steadyMs() - lastBeatMs.load() < Session::kHungMs)
            continue;
        const char* port = watchedPort.load();
        char text[512];
        const int n = std::snprintf(
            text, sizeof text,
            "velkor-cli: %s%sa system call on the port has not returned for %d s: its driver "
            "hangs. Ending velkor-cli.\n",
            port ? port : "", port ? ": " : "", Session::kHungMs / 1000);
        // Straight to the descriptor: the main thread may hold stderr's lock.
        if (n > 0 && ::write(2, text, unsigned(qMin(n, int(sizeof text) - 1))) < 0) {
        }
        std::_Exit(Session::kHungExitCode);
    }
}

} // namespace

class Session::Watched {
public:
    explicit Watched(const Session& session) {
        static const bool started = [] {
            std::thread(watchdog).detach();
            return true;
        }();
        Q_UNUSED(started);
        if (!session.portName_.isEmpty()) {
            // Kept for the watchdog, which may read it at any time.
            static QHash<QString, const char*> names;
            const char*& name = names[session.portName_];
            if (!name)
                name = qstrdup(session.portName_.toLocal8Bit().constData());
            watchedPort.store(name);
        }
        lastBeatMs.store(steadyMs());
        ++watchedDepth;
    }
    ~Watched() { --watchedDepth; }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
};

Session::Session(const CliOptions& options, QObject* parent) : QObject(parent), options_(options) {
    const QString& port = options.line.port;
    const bool numbered =
        port.isEmpty() || (port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive));
#ifdef Q_OS_WIN
    // Windows names a device (\\.\COM12, CNCA0) rather than a file: it is
    // pinned as port 1 the way a device server is.
    const bool pinned = !numbered;
#else
    const bool pinned = port.contains(QLatin1String("://"));
#endif
    if (numbered) {
        // A number that a link pins is the link's: reading the link alone
        // finds it, and listing the system's devices (most of the time a
        // command takes) is left to the numbers no link takes, to the port
        // list and to the scan.
        const QString folder = PortDirectory::portsFolderFor(kConsoleName);
        const bool listsPorts =
            options.command == QLatin1String("ports") || options.command == QLatin1String("scan");
        bool ok = false;
        const int n = port.mid(3).toInt(&ok);
        if (!listsPorts && ok && PortDirectory::pinned(folder, n))
            directory_ = std::make_unique<PortDirectory>(folder, PortDirectory::noDevices);
        else
            directory_ = std::make_unique<PortDirectory>(folder);
        // Finding the ports that open opens each, and the scan and the
        // console's saved port can be a network port after that: its plugin
        // comes in before any is opened (plugins.h). The ports command opens
        // no network port.
        if (options.command == QLatin1String("scan") ||
            (port.isEmpty() && options.command != QLatin1String("ports")))
            Plugins::preload({QStringLiteral("velkor_netport")});
    } else if (pinned) {
        // A device server's address becomes port 1 the way the console's
        // ports folder names one (a COM1 link whose target is the URL), in a
        // folder of its own that holds nothing else, and no system port.
        urlFolder_ = std::make_unique<QTemporaryDir>();
        if (urlFolder_->isValid())
#ifdef Q_OS_WIN
            ComPorts::pin(ComPorts::portsFile(urlFolder_->path()), 1, port);
#else
            QFile::link(port, urlFolder_->filePath(QStringLiteral("COM1")));
#endif
        directory_ = std::make_unique<PortDirectory>(urlFolder_->path(),
                                                     [] { return QList<SystemDevice>{}; });
    } else {
        // A device path becomes port 1 of a directory that knows nothing else.
        const QString device = QFileInfo(port).absoluteFilePath();
        directory_ = std::make_unique<PortDirectory>(QString(), [device] {
            return QList<SystemDevice>{{device, QString()}};
        });
    }
    layer_ = std::make_unique<QtPortLayer>(*directory_);
    comm_ = std::make_unique<cComm>(*layer_, time_);
    poll_ = time_.createTimer(this);
    client_ = std::make_unique<ModbusClient>(*comm_, *poll_, time_);
    poll_->setInterval(kPollMs);
    client_->setTimeout(options.line.timeoutMs);
    client_->setRetries(options.line.retries);
    connect(client_.get(), &ModbusClient::sent, this,
            [this](const QByteArray&) { sentTick_ = time_.GetTickCount(); });
    if (options.verbose) {
        connect(client_.get(), &ModbusClient::sent, this,
                [](const QByteArray& b) { logFrame("->", b); });
        connect(client_.get(), &ModbusClient::received, this,
                [](const QByteArray& b) { logFrame("<-", b); });
        connect(client_.get(), &ModbusClient::noise, this,
                [](const QByteArray& b) { logFrame("<- noise before the reply:", b); });
        connect(client_.get(), &ModbusClient::late, this,
                [](const QByteArray& b) { logFrame("<- late, dropped:", b); });
        connect(comm_.get(), &cComm::OnEcho, this, [this] {
            fprintf(stderr,
                    "velkor-cli: the adapter on %s echoes what it sends; the echo is left "
                    "out.\n",
                    portName_.toLocal8Bit().constData());
        });
        connect(comm_.get(), &cComm::OnParityDropped, this, [this] {
            const QString device = directory_->device(portNumber_);
            const QString port =
                device == portName_ ? portName_ : QStringLiteral("%1 (%2)").arg(portName_, device);
            fprintf(stderr,
                    "velkor-cli: %s is a pseudo-terminal, which carries no parity bit: it runs "
                    "without parity.\n",
                    port.toLocal8Bit().constData());
        });
    }
    rate_ = options.line.baud.value_or(kDefaultRate);
    stopBits_ = options.line.stopBits;
    parity_ = options.line.parity;
    // Beats whenever the main thread's event loop turns.
    heartbeat_ = new QTimer(this);
    heartbeat_->setInterval(200);
    connect(heartbeat_, &QTimer::timeout, this, [] { lastBeatMs.store(steadyMs()); });
    heartbeat_->start();
}

Session::~Session() {
    const Watched watched(*this);
    // A reply given up on may still be coming: it is let in and dropped here
    // rather than reach the next program that opens the port.
    settle();
    client_.reset();
    comm_.reset();
}

QList<int> Session::openablePorts() {
    const Watched watched(*this);
    QList<qint32> list;
    const qint32 n = comm_->GetComPortList(list);
    return list.mid(0, n);
}

int Session::open() {
    const QString& port = options_.line.port;
    if (port.isEmpty()) {
        // The console keeps its port as a position in its list of ports that open.
        ProgramSettings settings(kConsoleName);
        bool ok = false;
        const int position =
            settings.value(QStringLiteral("Config/ComPort")).toString().trimmed().toInt(&ok);
        const QList<int> ports = ok && position >= 0 ? openablePorts() : QList<int>();
        if (position < 0 || position >= ports.size()) {
            error_ = QStringLiteral("no port given and none saved by the console: use -p COMn.");
            return 2;
        }
        portNumber_ = ports[position];
        portName_ = QStringLiteral("COM%1").arg(portNumber_);
    } else if (port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        portNumber_ = port.mid(3).toInt(&ok);
        if (!ok || portNumber_ < 1 || portNumber_ > PortDirectory::kMaxPort) {
            error_ = QStringLiteral("'%1' is no port: COM1 to COM%2, or a device path.")
                         .arg(port)
                         .arg(PortDirectory::kMaxPort);
            return 2;
        }
        portName_ = QStringLiteral("COM%1").arg(portNumber_);
    } else {
        portNumber_ = 1;
        portName_ = port;
        if (urlFolder_ && !directory_->find(portNumber_)) {
            error_ = QStringLiteral("'%1' is no device server address: %2.")
                         .arg(port, PortDirectory::networkAddressForms());
            return 2;
        }
    }
    return openLine();
}

int Session::openLine() {
    const Watched watched(*this);
    if (!directory_->find(portNumber_)) {
        error_ = urlFolder_ ? QStringLiteral("'%1' is no device server address: %2.")
                                  .arg(portName_, PortDirectory::networkAddressForms())
                            : QStringLiteral("%1: no such port.").arg(portName_);
        return 1;
    }
    askDirection();
    switch (comm_->OpenComm(portNumber_, rate_, stopBits_ == 2 ? 1 : 0, parity_)) {
    case 0:
        tellDirection();
        pace();
        // An answer to a request of an earlier run may be waiting in the port.
        comm_->ClearInput();
        return 0;
    case 3:
        error_ =
            QStringLiteral("%1: a PC port does not run at %2 bit/s.").arg(portName_).arg(rate_);
        return 1;
    default: {
        const QString device = directory_->device(portNumber_);
        const QString named =
            device == portName_ ? portName_ : QStringLiteral("%1 (%2)").arg(portName_, device);
        if (comm_->OpenNoDirection()) {
            error_ = CliOutput::sentence(
                QStringLiteral("%1 refuses --rs485 %2, and nothing was sent: %3")
                    .arg(named, LineDirection::nameOf(options_.line.direction.mode),
                         layer_->sio_directionReport(portNumber_).refusalText()));
            return 1;
        }
        const QString why = layer_->lastOpenError().isEmpty()
                                ? QStringLiteral("the line settings were refused")
                                : layer_->lastOpenError();
        error_ = CliOutput::sentence(
            device == portName_
                ? QStringLiteral("%1 does not open: %2").arg(portName_, why)
                : QStringLiteral("%1 (%2) does not open: %3").arg(portName_, device, why));
        return 1;
    }
    }
}

int Session::openNumbered(int n, qint32 rate) {
    close();
    portNumber_ = n;
    portName_ = QStringLiteral("COM%1").arg(n);
    rate_ = rate;
    const Watched watched(*this);
    askDirection();
    const int result = comm_->OpenComm(portNumber_, rate_, stopBits_ == 2 ? 1 : 0, parity_);
    if (result == 0) {
        tellDirection();
        pace();
        comm_->ClearInput();
    }
    return result;
}

void Session::askDirection() {
    comm_->SetDirection(portNumber_, options_.line.direction);
}

void Session::tellDirection() {
    if (!options_.verbose || options_.line.direction.mode == LineDirection::Mode::Adapter)
        return;
    fprintf(stderr, "velkor-cli: %s: %s.\n", portName_.toLocal8Bit().constData(),
            layer_->sio_directionReport(portNumber_).acceptedText().toLocal8Bit().constData());
}

void Session::pace() {
    poll_->setInterval(comm_->Notifies() ? kBackstopPollMs : kPollMs);
}

int Session::reopen(const LineSettings& line) {
    close();
    rate_ = line.rate;
    stopBits_ = line.portStopBits();
    parity_ = line.parityIndex;
    return openLine();
}

void Session::rest() {
    poll_->setEnabled(false);
}

void Session::close() {
    const Watched watched(*this);
    if (comm_->PortOpen())
        comm_->CloseComm();
    poll_->setEnabled(false);
}

Session::LateWait Session::settle() {
    LateWait wait;
    if (!comm_->PortOpen() || client_->busy() || client_->state() == ModbusClient::State::Idle ||
        client_->lateReplyWaitMs() <= 0)
        return wait;
    const qint32 start = time_.GetTickCount();
    const auto since = [this](qint32 tick) {
        return qint32(quint32(time_.GetTickCount()) - quint32(tick));
    };
    QEventLoop loop;
    connect(client_.get(), &ModbusClient::late, &loop, [&](const QByteArray& bytes) {
        if (wait.lateBytes == 0)
            wait.replyAfterMs = since(sentTick_);
        wait.lateBytes += int(bytes.size());
    });
    connect(client_.get(), &ModbusClient::idle, &loop, &QEventLoop::quit);
    // The client says when the line is clear; this looks as well, for a
    // port that went away meanwhile, and gives up on a line that never
    // falls quiet.
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (!comm_->PortOpen() || client_->state() == ModbusClient::State::Idle)
            loop.quit();
        else if (since(start) >= LateReplyWindow::kStuckMs) {
            wait.quiet = false;
            loop.quit();
        }
    });
    check.start(kBackstopPollMs);
    // The line is read as bytes come, not only at the window's end: each
    // byte starts the quiet afresh.
    poll_->setEnabled(true);
    loop.exec();
    rest();
    wait.waitedMs = since(start);
    return wait;
}

ModbusResult Session::settled(ModbusResult result, Then then) {
    if (result.ok())
        return result;
    const LateWait wait = settle();
    if (wait.waitedMs <= 0)
        return result;
    const QString before = then == Then::LetGo ? QStringLiteral("before letting the port go")
                                               : QStringLiteral("before the next request");
    if (!wait.quiet)
        result.message +=
            QStringLiteral("; bytes kept coming for %1 ms after it, and the line never fell quiet")
                .arg(wait.waitedMs);
    else if (wait.lateBytes > 0)
        result.message += QStringLiteral("; a reply came %1 ms after the request, too late, and "
                                         "was dropped; waited %2 ms more %3: try --timeout %4")
                              .arg(wait.replyAfterMs)
                              .arg(wait.waitedMs)
                              .arg(before)
                              .arg(suggestedTimeoutMs(wait.replyAfterMs));
    else
        result.message += QStringLiteral("; waited %1 ms more for a late reply %2")
                              .arg(wait.waitedMs)
                              .arg(before);
    return result;
}

ModbusResult Session::call(const ModbusRequest& request) {
    const Watched watched(*this);
    // The client would wait as well before sending; waiting here first
    // leaves it nothing of an earlier request to count this one's reply
    // against.
    settle();
    std::optional<ModbusResult> result;
    QEventLoop loop;
    client_->submit(request, &loop, [&](const ModbusResult& r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec();
    rest();
    return *result;
}
