/*
 * Carries out reads, writes, whole configuration transfers and restarts on one module, and turns
 * each outcome into an exit code with a message on failure. Single requests go through the
 * session's blocking call, while transfers and restarts are driven by signals inside a local event
 * loop, so callers see plain functions throughout. An interruption is checked before a request or
 * transfer starts, and during a transfer as it progresses. The station is state shared by the
 * methods: it has to follow the module when its address changes.
 */
#include "modulesession.h"

#include "commands.h"
#include "configtransfer.h"
#include "interruption.h"
#include "linesettings.h"
#include "modulecodes.h"
#include "moduleregisters.h"
#include "output.h"
#include "restartfollow.h"
#include "session.h"

#include <QEventLoop>

#include <optional>

using namespace ModuleRegisters;

namespace {

// What a read of count registers from address fetches, as people call it:
// the blocks velkor-cli reads, then single registers.
QString blockLabel(quint16 address, quint16 count) {
    // Any single channel is named by its number: a read of one register at kTemperatureCH1 + 2 is
    // "the CH3 temperature". A longer read is "the temperatures", wherever it starts.
    if (address >= kTemperatureCH1 && address < kTemperatureCH1 + kChannels)
        return count == 1
                   ? QStringLiteral("the CH%1 temperature").arg(address - kTemperatureCH1 + 1)
                   : QStringLiteral("the temperatures");
    struct Block {
        quint16 address;
        quint16 minCount; // the label holds for reads of at least this many
        const char* label;
    };
    // The first match wins, so for one address the larger minCount has to come first. From
    // kStationAddress, 5 registers match the first such entry and 2 to 4 the second, while a
    // single one matches neither and gets the register's own label.
    static constexpr Block kBlocks[] = {
        {kOffsetCH1, 2, "the offsets"},
        {kSensorTypeCH1, 2, "the sensor types"},
        {kStationAddress, 5, "the station, baud rate and module temperature"},
        {kStationAddress, 2, "the station and baud rate"},
        {kStopBits, 2, "the stop bits and parity"},
        {kRandomId, 2, "the random ID, stop bits and parity"},
        {kRandomId, 1, "the random ID"},
        {kModuleTemperature, 1, "the module temperature"},
        {kRestart, 1, "the restart command"},
    };
    for (const Block& b : kBlocks) {
        if (b.address == address && count >= b.minCount)
            return QLatin1String(b.label);
    }
    return ModuleConfig::label(address);
}

} // namespace

ModuleSession::ModuleSession(Session& session, int station)
    : session_(session), station_(quint8(station)) {}

// Without a guard set, nothing counts as interrupted.
bool ModuleSession::interrupted() const {
    return interruption_ && interruption_->requested();
}

// An exception is an answer from the module, which refused the request, and has its own code;
// every other failure counts as no reply.
int ModuleSession::failure(const ModbusResult& r, const QString& what) {
    CliOutput::error(CliOutput::sentence(QStringLiteral("%1: %2").arg(what, r.message)));
    return r.status == ModbusResult::Status::Exception ? ExitCode::ModuleException
                                                       : ExitCode::NoReply;
}

QString ModuleSession::readingWhat(quint16 address, quint16 count) const {
    return what(ModbusRequest::read(station_, address, count));
}

// The station comes from the request rather than from station_, as a transfer may have moved on to
// the module's new address by the time it fails.
QString ModuleSession::what(const ModbusRequest& request) const {
    const quint16 address = request.address;
    if (request.function == ModbusRequest::kReadHolding)
        return QStringLiteral("reading %1 at station %2 of %3")
            .arg(blockLabel(address, request.count))
            .arg(request.station)
            .arg(session_.portName());
    // Handled apart because the value written is a command code, which would say nothing to the
    // user as a setting.
    if (address == kRestart)
        return QStringLiteral("writing the restart command at station %1 of %2")
            .arg(request.station)
            .arg(session_.portName());
    return QStringLiteral("writing %1 = %2 at station %3 of %4")
        .arg(ModuleConfig::label(address),
             ModuleConfig::valueText(address, request.values.value(0)))
        .arg(request.station)
        .arg(session_.portName());
}

// When interrupted, nothing is sent. On any code but Done, values keeps what it held.
int ModuleSession::read(quint16 address, quint16 count, QList<quint16>& values) {
    if (interrupted())
        return Interruption::kExitCode;
    const ModbusRequest request = ModbusRequest::read(station_, address, count);
    const ModbusResult r = session_.call(request);
    if (!r.ok())
        return failure(session_.settled(r), what(request));
    values = r.registers;
    return ExitCode::Done;
}

// Does not change station_ itself: after writing the station address, followStation has to be
// called for later requests to reach the module.
int ModuleSession::write(quint16 address, quint16 value) {
    if (interrupted())
        return Interruption::kExitCode;
    const ModbusRequest request = ModbusRequest::writeOne(station_, address, value);
    const ModbusResult r = session_.call(request);
    if (!r.ok())
        return failure(session_.settled(r), what(request));
    return ExitCode::Done;
}

// A session at station 5 that writes 9 goes on at 9, whereas one that addresses station 0 stays at
// 0 whatever address was written.
void ModuleSession::followStation(quint16 address, quint16 value) {
    if (address == kStationAddress && station_ != 0)
        station_ = quint8(value);
}

namespace {

// Runs transfer, started by start, to its end: an exit code, with a failure
// said as ModuleSession says it. Once interrupted, the request under way
// is the last.
int runTransfer(Session& session, ConfigTransfer& transfer,
                const std::function<bool()>& interrupted,
                const std::function<QString(const ModbusRequest&)>& what,
                const std::function<void()>& start) {
    int code = ExitCode::Done;
    QEventLoop loop;
    // Looks for an interruption at each step of the transfer. The code changes only when the
    // transfer confirms with stopped.
    QObject::connect(&transfer, &ConfigTransfer::progress, &loop, [&] {
        if (interrupted())
            transfer.stop();
    });
    // One transfer either reads or writes, so whichever of these two signals comes means success
    // and leaves the code at Done.
    QObject::connect(&transfer, &ConfigTransfer::configurationRead, &loop, &QEventLoop::quit);
    QObject::connect(&transfer, &ConfigTransfer::written, &loop, &QEventLoop::quit);
    QObject::connect(&transfer, &ConfigTransfer::stopped, &loop, [&] {
        code = Interruption::kExitCode;
        loop.quit();
    });
    std::optional<ModbusResult> failed;
    QString failedWhat;
    // Only notes the failure and ends the loop. The request is described here, while the transfer
    // still holds the one that failed.
    QObject::connect(&transfer, &ConfigTransfer::failed, &loop,
                     [&](const QString&, const ModbusResult& r) {
                         failed = r;
                         failedWhat = what(transfer.request());
                         loop.quit();
                     });
    start();
    // A transfer that ended inside start() has already called quit(), which a loop not yet running
    // ignores; entering it then would never return.
    if (transfer.busy())
        loop.exec();
    // Said once the late reply the failure may still have is waited out,
    // outside the client's own signal.
    if (failed)
        code = ModuleSession::failure(session.settled(*failed), failedWhat);
    return code;
}

} // namespace

int ModuleSession::readConfiguration(RegisterMap& registers) {
    if (interrupted())
        return Interruption::kExitCode;
    ConfigTransfer transfer(session_.client());
    // Connected before runTransfer adds its own handler, so the registers are filled before the
    // loop is told to quit. If the read fails or is stopped, they stay as they were.
    QObject::connect(&transfer, &ConfigTransfer::configurationRead,
                     [&registers](const RegisterMap& r) { registers = r; });
    const int rc = runTransfer(
        session_, transfer, [this] { return interrupted(); },
        [this](const ModbusRequest& r) { return what(r); }, [&] { transfer.read(station_); });
    session_.rest();
    return rc;
}

// made is zeroed before anything can return and taken from the transfer even when it fails or is
// stopped, so the caller can tell how many writes reached the module.
int ModuleSession::writeChanges(const RegisterMap& current, const RegisterMap& wanted,
                                qsizetype* made) {
    *made = 0;
    if (interrupted())
        return Interruption::kExitCode;
    ConfigTransfer transfer(session_.client());
    // The transfer is told not to read back, so Done means that the writes were accepted, not that
    // the values were compared afterwards.
    const int rc = runTransfer(
        session_, transfer, [this] { return interrupted(); },
        [this](const ModbusRequest& r) { return what(r); },
        [&] { transfer.write(station_, current, wanted, ConfigTransfer::ReadBack::No); });
    *made = transfer.writesMade();
    // Taken over after failures too, since the address may have changed before a later write
    // failed.
    station_ = transfer.station();
    session_.rest();
    return rc;
}

// Reads the stored line settings and the random ID, restarts the module, and lets the follower
// look for it at the settings it should come back with. The ID is the proof of a restart: it must
// differ afterwards. report is filled only on success.
int ModuleSession::restart(QString* report) {
    QList<quint16> rate, line;
    if (const int rc = read(kBaudIndex, 1, rate))
        return rc;
    if (const int rc = read(kRandomId, 3, line)) // ID, stop bits, parity
        return rc;
    const quint16 idBefore = line[0];
    // The last point at which an interruption is heeded. Once the restart is sent, the module is
    // followed to an outcome, so its state is known at the end.
    if (interrupted())
        return Interruption::kExitCode;
    RestartFollower follower(session_.client());
    // The module may come back at another rate or parity, so the follower needs a way to reopen
    // the port; true means it is open.
    follower.setLine([this](const LineSettings& s) { return session_.reopen(s) == 0; });
    RestartFollower::Result result;
    QEventLoop loop;
    QObject::connect(&follower, &RestartFollower::finished, &loop,
                     [&](const RestartFollower::Result& r) {
                         result = r;
                         loop.quit();
                     });
    follower.restart(station_, session_.line(), rate[0], line[1], line[2], idBefore);
    // The follower may finish within restart(), in which case there is nothing left to wait for.
    if (follower.busy())
        loop.exec();
    const LineSettings& next = result.next;
    switch (result.outcome) {
    case RestartFollow::Outcome::RestartFailed:
        // The request is built again for its description only and is not sent.
        return failure(session_.settled(result.reply),
                       what(ModbusRequest::writeOne(station_, kRestart, kRestartCode)));
    case RestartFollow::Outcome::LineLost:
        // The port could not be reopened, so there is no reply to report and the session's own
        // error is shown.
        CliOutput::error(session_.error());
        return ExitCode::NoReply;
    case RestartFollow::Outcome::NoAnswer:
        // Called for its message alone. The next message adds the settings at which the module was
        // expected, and the exit code is worked out from the reply below.
        failure(session_.settled(result.reply), what(RestartFollow::idRequest(station_)));
        CliOutput::error(QStringLiteral("the module did not answer after its restart at %1 "
                                        "bit/s, %2 stop bit(s), parity %3.")
                             .arg(next.rate)
                             .arg(next.portStopBits())
                             .arg(ModuleCodes::parityName(next.parityIndex)));
        return result.reply.status == ModbusResult::Status::Exception ? ExitCode::ModuleException
                                                                       : ExitCode::NoReply;
    // The module answers, but with the ID it had before: 4321 before and after means that the
    // command had no effect.
    case RestartFollow::Outcome::NotRestarted:
        CliOutput::error(QStringLiteral("the module's random ID is still %1: it did not restart.")
                             .arg(idBefore));
        return ExitCode::ReadBackDiffers;
    case RestartFollow::Outcome::Back:
        break;
    }
    *report = QStringLiteral("restarted: now %1 bit/s, %2 stop bit(s), parity %3; random ID "
                             "%4 -> %5\n")
                  .arg(next.rate)
                  .arg(ModuleCodes::stopBitsName(line[1]))
                  .arg(ModuleCodes::parityName(next.parityIndex))
                  .arg(idBefore)
                  .arg(result.randomId);
    return ExitCode::Done;
}
