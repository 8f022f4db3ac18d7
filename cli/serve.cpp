// serve: one process owns the bus, polls every listed station, and feeds
// Prometheus, MQTT and Modbus TCP clients; programs that share the line
// (velkor-console through a tcp:// port, velkor-cli -p tcp://) get their
// turn between the polls.
#include "busgate.h"
#include "busowner.h"
#include "commands.h"
#include "interruption.h"
#include "metrics.h"
#include "modbustcpserver.h"
#include "mqttpublisher.h"
#include "output.h"
#include "probe.h"
#include "servename.h"
#include "session.h"
#include "shareserver.h"
#include "statuspage.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSysInfo>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// A poll's wait when --timeout does not say: the request and its reply on
// the wire twice over, and 100 ms for the module to turn round.
int pollTimeoutMs(const LineSettings& line) {
    const ModbusRequest poll =
        ModbusRequest::read(1, ModuleRegisters::kTemperatureCH1, ModuleRegisters::kChannels);
    return Probe::replyWaitMs(poll, line.rate, line.bitsPerByte(), 100);
}

QHostAddress hostAddress(const Endpoint& e) {
    if (e.host.isEmpty())
        return QHostAddress::Any;
    if (e.host == QLatin1String("localhost"))
        return QHostAddress::LocalHost;
    return QHostAddress(e.host);
}

// Starts a front end on the options' address; false, with the reason said.
template <class Server>
bool listenOn(Server& server, const QString& option, const QString& address) {
    const Endpoint e = *parseEndpoint(address);
    const QHostAddress host = hostAddress(e);
    if (host.isNull()) {
        CliOutput::error(QStringLiteral("--%1 %2: not an address of this machine (give an IP "
                                        "address, or :PORT for every address).")
                             .arg(option, address));
        return false;
    }
    if (!server.listen(host, e.port)) {
        CliOutput::error(CliOutput::sentence(
            QStringLiteral("--%1 %2: %3").arg(option, address, server.errorString())));
        return false;
    }
    return true;
}

// The Modbus TCP and --share servers' rules for their clients. A descriptor
// limit reached is said once until a client is taken again.
void applyClientRules(FrontEnd& server, const CliOptions& o, const WriteRule& rule) {
    server.setWriteRule(rule);
    if (o.maxClients)
        server.setMaxClients(*o.maxClients);
    if (o.clientIdleS)
        server.setIdleMs(*o.clientIdleS * 1000);
    QObject::connect(&server, &FrontEnd::acceptPaused, &server, [](const QString& why) {
        CliOutput::error(CliOutput::sentence(
            QStringLiteral("cannot take another client: %1; trying again every %2 s")
                .arg(why)
                .arg(FrontEnd::kAcceptPauseMs / 1000)));
    });
}

// The login's password: the first line of path, without its line break.
// Nothing, with the reason said, for a file that cannot be read or is empty.
std::optional<QByteArray> readPassword(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CliOutput::error(CliOutput::sentence(
            QStringLiteral("--mqtt-password-file %1: %2").arg(path, file.errorString())));
        return std::nullopt;
    }
    QByteArray password = file.readLine(4096);
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    if (password.isEmpty()) {
        CliOutput::error(
            QStringLiteral("--mqtt-password-file %1: its first line is empty.").arg(path));
        return std::nullopt;
    }
    if (file.permissions() & QFileDevice::ReadOther)
        CliOutput::error(QStringLiteral("--mqtt-password-file %1: anyone on this machine can "
                                        "read it (chmod o-r).")
                             .arg(path));
    return password;
}

// The broker's login and TLS from the options; false, with the reason said.
bool secureBroker(MqttPublisher::Settings& settings, const CliOptions& o) {
    settings.caFile = o.mqttCa;
    settings.certFile = o.mqttCert;
    settings.keyFile = o.mqttKey;
    settings.user = o.mqttUser;
    if (o.mqttPasswordFile.isEmpty())
        return true;
    // Plain MQTT carries the password in clear: only to this machine.
    const QString& host = settings.broker.host;
    if (!settings.broker.tls && host != QLatin1String("localhost") &&
        !QHostAddress(host).isLoopback()) {
        CliOutput::error(QStringLiteral("--mqtt-password-file over mqtt:// would send the "
                                        "password in clear: use mqtts://%1.")
                             .arg(host));
        return false;
    }
    const auto password = readPassword(o.mqttPasswordFile);
    if (!password)
        return false;
    settings.password = *password;
    return true;
}

} // namespace

int runServe(Session& session, const CliOptions& o) {
    if (!o.name.isEmpty() && !ServeName::valid(o.name)) {
        CliOutput::error(QStringLiteral("--name must be at most 64 letters, digits, _ and -, "
                                        "not '%1'.")
                             .arg(o.name));
        return ExitCode::Usage;
    }
    const QString name =
        !o.name.isEmpty()
            ? o.name
            : ServeName::byDefault(QSysInfo::machineHostName(),
                                   ServeName::stablePortName(session.portName(), session.device()));
    LentTimer* timer = session.time().createTimer(&session);
    BusOwner owner(session.client(), *timer, session.time());
    // A port that went away is looked up afresh and tried again: its link
    // may point at a new device when it is back.
    owner.setLine([&] { return session.isOpen(); },
                  [&] {
                      session.directory().refresh();
                      const bool back = session.reopen(session.line()) == ExitCode::Done;
                      if (back)
                          CliOutput::error(QStringLiteral("%1 is back.").arg(session.portName()));
                      return back;
                  });
    owner.setRest([&session] { session.rest(); });
    BusOwner::Plan plan;
    plan.stations = o.stations;
    plan.intervalMs = int(o.intervalS * 1000);
    plan.pollTimeoutMs = o.line.timeoutSet ? o.line.timeoutMs : pollTimeoutMs(session.line());
    plan.gatewayTimeoutMs = o.gatewayTimeoutMs;
    if (session.line().rate > 0)
        plan.byteMs = session.line().wireMs(1);

    WriteRule writeRule;
    writeRule.setReadOnly(o.readOnly);
    if (!o.writeFrom.isEmpty()) {
        QString bad;
        const auto subnets = WriteRule::parse(o.writeFrom, &bad);
        if (!subnets) {
            CliOutput::error(QStringLiteral("--write-from must list subnets such as "
                                            "192.168.1.0/24 or addresses, not '%1'.")
                                 .arg(bad));
            return ExitCode::Usage;
        }
        writeRule.setWriters(*subnets);
    }

    BusGate* gate = BusGate::over(owner, &owner);
    std::unique_ptr<ModbusTcpServer> modbusTcp;
    std::unique_ptr<ShareServer> share;
    std::unique_ptr<MetricsServer> metrics;
    std::unique_ptr<MqttPublisher> mqtt;
    ClientRoll clients;
    if (!o.modbusTcp.isEmpty()) {
        modbusTcp = std::make_unique<ModbusTcpServer>(*gate);
        applyClientRules(*modbusTcp, o, writeRule);
        clients.watch(*modbusTcp, QStringLiteral("modbus-tcp"));
        if (!listenOn(*modbusTcp, QStringLiteral("modbus-tcp"), o.modbusTcp))
            return ExitCode::Usage;
    }
    if (!o.share.isEmpty()) {
        share = std::make_unique<ShareServer>(*gate);
        applyClientRules(*share, o, writeRule);
        clients.watch(*share, QStringLiteral("share"));
        if (!listenOn(*share, QStringLiteral("share"), o.share))
            return ExitCode::Usage;
    }
    if (!o.metrics.isEmpty()) {
        metrics = std::make_unique<MetricsServer>(session.portName(),
                                                  [&owner] { return owner.stations(); });
        QObject::connect(&owner, &BusOwner::exchanged, metrics.get(), &MetricsServer::exchanged);
        QObject::connect(&owner, &BusOwner::cycleEnded, metrics.get(), &MetricsServer::cycleEnded);
        metrics->setStatus([&] {
            StatusPage::Snapshot now;
            now.name = name;
            now.port = session.portName();
            now.mqtt = !mqtt                 ? StatusPage::Mqtt::Off
                       : mqtt->isConnected() ? StatusPage::Mqtt::Connected
                                             : StatusPage::Mqtt::Disconnected;
            now.stations = owner.stations();
            now.clients = clients.clients();
            now.nowUnixMs = QDateTime::currentMSecsSinceEpoch();
            return StatusPage::json(now);
        });
        if (!o.webConfig.isEmpty()) {
            QString why;
            const auto web = WebConfig::load(o.webConfig, &why);
            if (!web) {
                CliOutput::error(CliOutput::sentence(QStringLiteral("--web-config ") + why));
                return ExitCode::Usage;
            }
            metrics->setWebConfig(*web);
        }
        if (!listenOn(*metrics, QStringLiteral("metrics"), o.metrics))
            return ExitCode::Usage;
    }
    if (!o.mqtt.isEmpty()) {
        MqttPublisher::Settings settings;
        settings.broker = *MqttPublisher::broker(o.mqtt);
        settings.name = name;
        settings.prefix = o.mqttPrefix;
        settings.stations = o.stations;
        if (!secureBroker(settings, o))
            return ExitCode::Usage;
        mqtt = std::make_unique<MqttPublisher>(settings);
        QObject::connect(&owner, &BusOwner::polled, mqtt.get(), &MqttPublisher::update);
        // The broker coming and going is said once each way; polling goes on.
        QObject::connect(mqtt.get(), &MqttPublisher::connected, &owner, [&] {
            CliOutput::error(QStringLiteral("MQTT: connected to %1.").arg(o.mqtt));
        });
        QObject::connect(mqtt.get(), &MqttPublisher::disconnected, &owner, [&](const QString& why) {
            CliOutput::error(
                CliOutput::sentence(QStringLiteral("MQTT: %1: %2; trying again").arg(o.mqtt, why)));
        });
        QObject::connect(mqtt.get(), &MqttPublisher::failed, &owner, [&](const QString& why) {
            CliOutput::error(CliOutput::sentence(QStringLiteral("MQTT: %1: %2").arg(o.mqtt, why)));
        });
        mqtt->start();
    }

    // What the journal should hold: stations going and coming, and a line
    // that cannot carry the cycle.
    QObject::connect(&owner, &BusOwner::stationDown, &owner, [&](int station) {
        CliOutput::error(QStringLiteral("station %1 of %2 is down: it missed %3 polls; asked "
                                        "again every %4 s.")
                             .arg(station)
                             .arg(session.portName())
                             .arg(BusOwner::kMissesForDown)
                             .arg(BusOwner::kDownRetryMs / 1000));
    });
    QObject::connect(&owner, &BusOwner::stationUp, &owner, [&](int station) {
        CliOutput::error(
            QStringLiteral("station %1 of %2 answers.").arg(station).arg(session.portName()));
    });
    QObject::connect(&owner, &BusOwner::overrun, &owner, [&](int cycleMs) {
        CliOutput::error(QStringLiteral("a poll of %1 station(s) takes %2 ms at %3 bit/s, "
                                        "longer than the %4 s interval: polling as fast as the "
                                        "line allows.")
                             .arg(o.stations.size())
                             .arg(cycleMs)
                             .arg(session.rate())
                             .arg(o.intervalS));
    });

    // SIGTERM or SIGINT: the exchange under way ends, MQTT says offline,
    // the port closes, and serve exits 0.
    QEventLoop loop;
    Interruption interruption;
    QObject::connect(&interruption, &Interruption::interrupted, &owner, [&] { owner.stop(); });
    QObject::connect(&owner, &BusOwner::stopped, &owner, [&] {
        if (!mqtt || !mqtt->isConnected()) {
            loop.quit();
            return;
        }
        // offline for the bus and each station, acknowledged by the broker
        // before the connection closes; the publisher waits for that at most
        // kStopWaitMs, and this is only its backstop.
        QObject::connect(mqtt.get(), &MqttPublisher::stopped, &loop, &QEventLoop::quit);
        QTimer::singleShot(MqttPublisher::kStopWaitMs + 2000, &loop, &QEventLoop::quit);
        mqtt->stop();
    });
    owner.start(plan);
    if (owner.running())
        loop.exec();
    modbusTcp.reset();
    share.reset();
    metrics.reset();
    mqtt.reset();
    session.close();
    return ExitCode::Done;
}
