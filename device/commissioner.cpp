#include "commissioner.h"

#include "moduleconfig.h"
#include "moduleregisters.h"
#include "probe.h"
#include "timebase.h"

#include <QDateTime>

using namespace ModuleRegisters;

namespace {

// A module on the jig turns round within this; silence longer is an empty jig.
constexpr int kJigTurnaroundMs = 100;

} // namespace

Commissioner::Commissioner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent)
    : QObject(parent), client_(client), timer_(timer), time_(time),
      transfer_(std::make_unique<ConfigTransfer>(client)) {
    timer_.setEnabled(false);
    connect(&timer_, &LentTimer::Timer, this, [this] {
        timer_.setEnabled(false);
        if (stage_ == Stage::WaitingForModule)
            probe();
        else if (stage_ == Stage::TakeOut)
            probeTakenOut();
    });
    connect(transfer_.get(), &ConfigTransfer::configurationRead, this, &Commissioner::onRead);
    connect(transfer_.get(), &ConfigTransfer::written, this, &Commissioner::onWritten);
    connect(transfer_.get(), &ConfigTransfer::failed, this, &Commissioner::onTransferFailed);
    connect(transfer_.get(), &ConfigTransfer::stopped, this,
            [this] { report(false, QStringLiteral("unfinished: stopped")); });
}

Commissioner::~Commissioner() = default;

void Commissioner::start(const RegisterMap& templ, const QList<Commission::PlanRow>& rows,
                         const LineSettings& factory) {
    if (running())
        return;
    template_ = templ;
    rows_ = rows;
    factory_ = factory;
    line_ = factory;
    stopWanted_ = false;
    if (rows_.isEmpty()) {
        end(true);
        return;
    }
    waitForModule();
}

void Commissioner::stop() {
    if (!running() || stopWanted_)
        return;
    stopWanted_ = true;
    switch (stage_) {
    case Stage::WaitingForModule:
    case Stage::TakeOut:
        // No module is under way: a probe on the line is let finish.
        timer_.setEnabled(false);
        if (ask_ == Ask::None)
            end(false);
        break;
    case Stage::Reading:
    case Stage::Writing:
    case Stage::Verifying:
        transfer_->stop();
        break;
    default:
        // The restart, its follow-up read or the temperatures: their reply
        // ends the module as unfinished.
        break;
    }
}

void Commissioner::setStage(Stage stage) {
    if (stage_ == stage)
        return;
    stage_ = stage;
    emit stageChanged(stage);
}

void Commissioner::waitForModule() {
    if (!line_.samePortAs(factory_) && !reopen(factory_))
        return;
    line_ = factory_;
    current_ = rows_.first();
    silentProbes_ = 0;
    setStage(Stage::WaitingForModule);
    probe();
}

void Commissioner::probe() {
    ModbusRequest request = Probe::request(0);
    request.timeoutMs =
        Probe::replyWaitMs(request, line_.rate, line_.bitsPerByte(), kJigTurnaroundMs);
    request.retries = 0;
    // Probes go kProbeEveryMs apart and the line is cleared before each, so
    // a late answer to one is dropped before the next, and only a module
    // answering a probe after more than that could meet the next request.
    // Waiting out every silent probe of an empty jig would make the client
    // expect late replies for seconds once a module comes.
    request.lateReplyWaitMs = 0;
    send(Ask::Probe, request);
}

void Commissioner::send(Ask ask, const ModbusRequest& request) {
    ask_ = ask;
    client_.submit(request, this, &Commissioner::onFinished);
}

void Commissioner::onFinished(const ModbusResult& result) {
    if (ask_ == Ask::None)
        return;
    const Ask ask = ask_;
    ask_ = Ask::None;
    switch (ask) {
    case Ask::Probe:
        onProbeAnswer(result);
        break;
    case Ask::Restart:
        if (stoppedHere())
            return;
        if (!result.ok()) {
            report(false, QStringLiteral("restart: %1").arg(result.message));
            return;
        }
        restart();
        break;
    case Ask::RandomId:
        if (stoppedHere())
            return;
        if (!result.ok()) {
            report(false, QStringLiteral("no answer after the restart at %1").arg(next_.rate));
            return;
        }
        report_.randomId = result.registers.value(0);
        if (*report_.randomId == idBefore_) {
            report(false,
                   QStringLiteral("random ID still %1: the module did not restart").arg(idBefore_));
            return;
        }
        setStage(Stage::Verifying);
        transfer_->read(station_);
        break;
    case Ask::Temperatures:
        onTemperatures(result);
        break;
    case Ask::None:
        break;
    }
}

void Commissioner::onProbeAnswer(const ModbusResult& result) {
    // An exception still says a module is there.
    const bool heard = result.ok() || result.status == ModbusResult::Status::Exception;
    if (stopWanted_) {
        end(false);
        return;
    }
    if (stage_ == Stage::WaitingForModule) {
        if (!heard) {
            probeLater();
            return;
        }
        report_ = {};
        restartSent_ = false;
        report_.station = row().station;
        report_.tag = row().tag;
        wanted_ = Commission::wanted(template_, row());
        station_ = result.station;
        setStage(Stage::Reading);
        transfer_->read(station_);
        return;
    }
    // Taking out: the jig must stay silent for kSilentProbes rounds in a
    // row, at each of the settings the module may answer at.
    silentProbes_ = heard ? 0 : silentProbes_ + 1;
    if (silentProbes_ >= kSilentProbes * int(takeOutLines_.size())) {
        if (rows_.isEmpty())
            end(true);
        else
            waitForModule();
        return;
    }
    probeLater();
}

void Commissioner::probeLater() {
    timer_.setInterval(kProbeEveryMs);
    timer_.setEnabled(true);
    if (rest_)
        rest_();
}

void Commissioner::onRead(const RegisterMap& registers) {
    if (stoppedHere())
        return;
    if (stage_ == Stage::Verifying) {
        verify(registers);
        return;
    }
    before_ = registers;
    idBefore_ = registers.value(kRandomId);
    setStage(Stage::Writing);
    transfer_->write(station_, before_, wanted_, ConfigTransfer::ReadBack::No);
}

void Commissioner::onWritten() {
    station_ = transfer_->station();
    if (stoppedHere())
        return;
    setStage(Stage::Restarting);
    // The registers the module restarts with: what it held, as written.
    RegisterMap now = before_;
    for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it)
        now[it.key()] = it.value();
    next_ = line_.afterRestart(now.value(kBaudIndex), now.value(kStopBits), now.value(kParity));
    restartSent_ = true;
    send(Ask::Restart, ModbusRequest::writeOne(station_, kRestart, kRestartCode));
}

void Commissioner::restart() {
    if (!next_.samePortAs(line_) && !reopen(next_))
        return;
    line_ = next_;
    report_.line = next_;
    ModbusRequest request = ModbusRequest::read(station_, kRandomId, 1);
    request.timeoutMs = kRestartAnswerMs;
    request.retries = kRestartAttempts - 1;
    send(Ask::RandomId, request);
}

void Commissioner::verify(const RegisterMap& readBack) {
    report_.readBack = readBack;
    QStringList differs;
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (wanted_.contains(a) && readBack.value(a) != wanted_.value(a))
            differs << QStringLiteral("%1 %2, planned %3")
                           .arg(ModuleConfig::label(a),
                                ModuleConfig::valueText(a, readBack.value(a)),
                                ModuleConfig::valueText(a, wanted_.value(a)));
    }
    if (!differs.isEmpty()) {
        report(false,
               QStringLiteral("read back differs: %1").arg(differs.join(QStringLiteral("; "))));
        return;
    }
    if (stoppedHere())
        return;
    setStage(Stage::ReadingTemperatures);
    send(Ask::Temperatures, ModbusRequest::read(station_, kTemperatureCH1, kChannels));
}

void Commissioner::onTemperatures(const ModbusResult& result) {
    if (stoppedHere())
        return;
    if (!result.ok()) {
        report(false, QStringLiteral("reading the temperatures: %1").arg(result.message));
        return;
    }
    for (int ch = 0; ch < kChannels && ch < result.registers.size(); ++ch) {
        const qint16 tenths = qint16(result.registers[ch]);
        report_.tenths[size_t(ch)] = tenths;
        if (tenths == kErrorValue)
            report_.warnings << QStringLiteral("CH%1 sensor open or shorted").arg(ch + 1);
    }
    report(true, {});
}

void Commissioner::onTransferFailed(const QString& what, const ModbusResult& result) {
    station_ = transfer_->station();
    const QString doing = stage_ == Stage::Writing     ? QStringLiteral("writing")
                          : stage_ == Stage::Verifying ? QStringLiteral("reading back")
                                                       : QStringLiteral("reading");
    report(false, QStringLiteral("%1 %2: %3").arg(doing, what, result.message));
}

void Commissioner::report(bool ok, const QString& reason) {
    report_.time = QDateTime::currentDateTime();
    report_.ok = ok;
    report_.reason = reason;
    if (ok)
        rows_.removeFirst();
    const Commission::ReportRow row = report_;
    emit reported(row);
    if (stopWanted_) {
        end(false);
        return;
    }
    takeOut();
}

void Commissioner::takeOut() {
    // A module that failed before its restart still runs at the factory
    // settings; one restarted may run at the new ones, whether or not it
    // was heard there.
    takeOutLines_ = {line_};
    if (restartSent_ && !next_.samePortAs(line_))
        takeOutLines_ << next_;
    if (!factory_.samePortAs(line_) && !(restartSent_ && factory_.samePortAs(next_)))
        takeOutLines_ << factory_;
    silentProbes_ = 0;
    setStage(Stage::TakeOut);
    probeTakenOut();
}

void Commissioner::probeTakenOut() {
    const LineSettings& at = takeOutLines_.at(silentProbes_ % takeOutLines_.size());
    if (!at.samePortAs(line_) && !reopen(at))
        return;
    line_ = at;
    probe();
}

bool Commissioner::stoppedHere() {
    if (!stopWanted_)
        return false;
    report(false, QStringLiteral("unfinished: stopped"));
    return true;
}

bool Commissioner::reopen(const LineSettings& settings) {
    if (!reopen_ || reopen_(settings))
        return true;
    emit lineLost(settings);
    stopWanted_ = true;
    const bool moduleUnderWay = stage_ != Stage::WaitingForModule && stage_ != Stage::TakeOut;
    if (moduleUnderWay)
        report(false,
               QStringLiteral("unfinished: the port did not open at %1 bit/s").arg(settings.rate));
    else
        end(false);
    return false;
}

void Commissioner::end(bool allDone) {
    timer_.setEnabled(false);
    ask_ = Ask::None;
    setStage(Stage::Idle);
    emit finished(allDone);
}
