// The MQTT publisher against a real broker (mosquitto, on a free loopback
// port, started for each test) and a subscriber not written here
// (mosquitto_sub): retained state, Home Assistant discovery, online and
// offline (said once known, never offline first), a clean stop that the
// broker has whole, the Last Will of a publisher that dies, and everything
// published again after the broker restarts with nothing, or comes late.
#include "mqttpublisher.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// An absolute path, since /usr/sbin is often missing from an ordinary user's PATH. mosquitto_sub
// is looked up by name instead.
constexpr char kMosquitto[] = "/usr/sbin/mosquitto";
constexpr qint16 kBroken = ModuleRegisters::kErrorValue;
// Connects, reconnects and deliveries on a busy machine: generous.
constexpr int kWaitMs = 20000;

// Channels left out of tenths are zero: {215} gives channel 1 a reading of 21.5 and the other
// seven 0.
StationState station(int number, bool up, std::array<qint16, 8> tenths = {}) {
    StationState s;
    s.station = quint8(number);
    s.up = up;
    s.polled = true;
    s.tenths = tenths;
    return s;
}

// A station that has never answered and has missed misses polls.
StationState silent(int number, int misses) {
    StationState s;
    s.station = quint8(number);
    s.misses = misses;
    return s;
}

quint16 freePort() {
    QTcpServer probe;
    // Port 0 makes the system choose. The probe closes when it goes out of scope, which frees the
    // number for the broker to listen on.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// mosquitto on 127.0.0.1:port, keeping nothing across a restart.
class Broker {
public:
    explicit Broker(quint16 port) : port_(port) {
        // The file is closed, and so written out, when the constructor ends; start() only ever
        // reads it afterwards. It stays in dir_ for the life of the Broker, so that a second
        // start() uses the same port and settings.
        QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                  "persistence false\n")
                       .arg(port)
                       .toUtf8());
    }
    ~Broker() { stop(); }

    bool start() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QString::fromLatin1(kMosquitto),
                       {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
        return process_.waitForStarted() && QTest::qWaitFor(
                                                [this] {
                                                    QTcpSocket s;
                                                    s.connectToHost(QHostAddress::LocalHost, port_);
                                                    return s.waitForConnected(200);
                                                },
                                                kWaitMs);
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        resume();
        process_.terminate();
        process_.waitForFinished();
    }
    // A broker that takes no more (SIGSTOP): its socket still takes bytes,
    // but nothing is read or acknowledged.
    void freeze() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(process_.processId()), SIGCONT); }
    quint16 port() const { return port_; }
    QByteArray log() { return process_.readAll(); }

private:
    quint16 port_;
    QTemporaryDir dir_;
    QProcess process_;
};

// mosquitto_sub on every topic: the last payload of each, and whether it
// came retained (as it does to a subscriber that comes after it was sent).
class Watcher {
public:
    explicit Watcher(quint16 port) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        process_.start(QStringLiteral("mosquitto_sub"),
                       {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("-t"), QStringLiteral("#"),
                        QStringLiteral("-F"), QStringLiteral("%r %t %p")});
    }
    ~Watcher() {
        process_.kill();
        process_.waitForFinished();
    }
    // The payload last published on topic, retained or not.
    QByteArray last(const QString& topic) const { return last_.value(topic); }
    // The payload topic holds on the broker, as a newcomer gets it.
    QByteArray held(const QString& topic) const {
        return retained_.value(topic) ? last_.value(topic) : QByteArray("(not retained)");
    }
    int count(const QString& topic) const { return counts_.value(topic); }
    bool has(const QString& topic) const { return last_.contains(topic); }
    // Waits until the subscription stands: from then on every message comes.
    bool subscribed(quint16 port) const {
        // A retained message comes to a subscriber as soon as it subscribes.
        QProcess::execute(QStringLiteral("mosquitto_pub"),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(port), QStringLiteral("-r"), QStringLiteral("-t"),
                           QStringLiteral("test/probe"), QStringLiteral("-m"),
                           QStringLiteral("1")});
        return QTest::qWaitFor([this] { return has(QStringLiteral("test/probe")); }, kWaitMs);
    }

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end;
        // Output comes in arbitrary pieces. Only lines with their newline are handled; the rest
        // stays in buffer_ for the next call.
        while ((end = buffer_.indexOf('\n')) >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            // Only the first two spaces separate fields, so a payload may hold spaces itself. In
            // "1 velkor/com7/status online" a is 1 and b is 20, which gives an 18-character topic
            // and the payload "online".
            const qsizetype a = line.indexOf(' ');
            const qsizetype b = line.indexOf(' ', a + 1);
            const QString topic = QString::fromUtf8(line.mid(a + 1, b - a - 1));
            last_[topic] = line.mid(b + 1);
            // The flag follows the newest message. A broker forwards a fresh publish to an
            // existing subscriber without the flag, so held() answers only for what was there when
            // the Watcher subscribed, and a test needs a new Watcher to ask again.
            retained_[topic] = line.startsWith('1');
            ++counts_[topic];
        }
    }

    QProcess process_;
    QByteArray buffer_;
    QHash<QString, QByteArray> last_;
    QHash<QString, bool> retained_;
    QHash<QString, int> counts_;
};

MqttPublisher::Settings settings(quint16 port, const QString& name, QList<int> stations) {
    MqttPublisher::Settings s;
    s.broker.host = QStringLiteral("127.0.0.1");
    s.broker.port = port;
    s.name = name;
    s.stations = std::move(stations);
    return s;
}

// The publisher of willOnUncleanEnd, in a process of its own that the test
// kills: port from the environment, station 1 up with one reading.
int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto port = quint16(qEnvironmentVariableIntValue("VELKOR_MQTT_CHILD"));
    MqttPublisher publisher(settings(port, QStringLiteral("com7"), {1}));
    QObject::connect(&publisher, &MqttPublisher::connected,
                     [&] { publisher.update(station(1, true, {215})); });
    publisher.start();
    return app.exec();
}

} // namespace

class TestServeMqtt : public QObject {
    Q_OBJECT

private slots:
    void brokerUrl_data();
    void brokerUrl();
    void entityId_data();
    void entityId();

    void init();
    void retainedState();
    void cleanStopReachesTheBroker();
    void cleanStopWithABrokerThatTakesNothing();
    void willOnUncleanEnd();
    void brokerLateAndRestarted();

private:
    // Not a slot, so Qt Test doesn't run it as a test.
    std::unique_ptr<Broker> startBroker();
};

void TestServeMqtt::brokerUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host"); // empty: not a broker's URL
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");

    // clang-format off
    QTest::newRow("default port") << "mqtt://broker.lan" << "broker.lan" << 1883 << false << "";
    QTest::newRow("port") << "mqtt://10.0.0.2:1884" << "10.0.0.2" << 1884 << false << "";
    QTest::newRow("IPv6") << "mqtt://[::1]:1883" << "::1" << 1883 << false << "";
    QTest::newRow("trailing slash") << "mqtt://h/" << "h" << 1883 << false << "";
    QTest::newRow("TLS, its port") << "mqtts://broker.lan" << "broker.lan" << 8883 << true << "";
    QTest::newRow("TLS, a port") << "mqtts://h:18883" << "h" << 18883 << true << "";
    QTest::newRow("a user") << "mqtts://ha@h" << "h" << 8883 << true << "ha";
    QTest::newRow("a password") << "mqtts://ha:secret@h" << "" << 0 << false << "";
    QTest::newRow("other scheme") << "tcp://h:1883" << "" << 0 << false << "";
    QTest::newRow("no host") << "mqtt://:1883" << "" << 0 << false << "";
    QTest::newRow("a path") << "mqtt://h/velkor" << "" << 0 << false << "";
    QTest::newRow("port 0") << "mqtt://h:0" << "" << 0 << false << "";
    QTest::newRow("not a number") << "mqtt://h:x" << "" << 0 << false << "";
    // clang-format on
}

void TestServeMqtt::brokerUrl() {
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(QString, user);
    const auto b = MqttPublisher::broker(url);
    QCOMPARE(b.has_value(), !host.isEmpty());
    if (b) {
        QCOMPARE(b->host, host);
        QCOMPARE(int(b->port), port);
        QCOMPARE(b->tls, tls);
        QCOMPARE(b->user, user);
    }
}

void TestServeMqtt::entityId_data() {
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QString>("entityId");
    QTest::newRow("a name with -") << "velkor_hall1-ttyusb0_2_ch8"
                                   << "sensor.velkor_hall1_ttyusb0_2_ch8";
    // A CH340 adapter's by-id link: "usb-1a86_USB2.0-Ser_-if00-port0".
    QTest::newRow("runs of others") << "velkor_pc-usb-1a86_usb2_0-ser_-if00-port0_1_ch1"
                                    << "sensor.velkor_pc_usb_1a86_usb2_0_ser_if00_port0_1_ch1";
    QTest::newRow("capitals") << "velkor_Hall_1_3_ch2"
                              << "sensor.velkor_hall_1_3_ch2";
    QTest::newRow("no _ at either end") << "_velkor_x-_1_ch1-"
                                        << "sensor.velkor_x_1_ch1";
}

void TestServeMqtt::entityId() {
    QFETCH(QString, uniqueId);
    QFETCH(QString, entityId);
    QCOMPARE(MqttPublisher::entityId(uniqueId), entityId);
}

void TestServeMqtt::init() {
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (function.startsWith(QLatin1String("brokerUrl")) ||
        function.startsWith(QLatin1String("entityId")))
        return;
    if (!QFile::exists(QString::fromLatin1(kMosquitto)) ||
        QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty())
        QSKIP("mosquitto is not installed (Debian packages mosquitto and mosquitto-clients; "
              "scripts/setup-deps installs them)");
}

std::unique_ptr<Broker> TestServeMqtt::startBroker() {
    auto broker = std::make_unique<Broker>(freePort());
    if (!broker->start()) {
        // The log has to be read here, since the broker and its output are gone once this returns.
        // Callers check for the null pointer.
        qWarning() << broker->log();
        return nullptr;
    }
    return broker;
}

void TestServeMqtt::retainedState() {
    const auto broker = startBroker();
    QVERIFY(broker);
    MqttPublisher publisher(settings(broker->port(), QStringLiteral("hall1-ttyusb0"), {1, 2}));
    QCOMPARE(publisher.prefix(), QStringLiteral("velkor/hall1-ttyusb0"));
    QSignalSpy connected(&publisher, &MqttPublisher::connected);
    QSignalSpy stopped(&publisher, &MqttPublisher::stopped);
    const auto t = [](const char* leaf) { return QStringLiteral("velkor/hall1-ttyusb0/") + leaf; };
    // Watching from before the start: every message the broker gets.
    Watcher all(broker->port());
    QVERIFY(all.subscribed(broker->port()));
    publisher.start();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);

    const std::array<qint16, 8> first{253, kBroken, -5, 250, 0, 1, 2, 3};
    publisher.update(station(1, true, first));
    // Station 2 has missed its first poll: not yet down, nothing said.
    publisher.update(silent(2, 1));
    {
        // What a newcomer finds: station 1 online with its values, station
        // 2 nothing yet.
        Watcher w(broker->port());
        QTRY_COMPARE_WITH_TIMEOUT(w.held(t("1/ch8")), QByteArray("0.3"), kWaitMs);
        QCOMPARE(w.held(t("status")), QByteArray("online"));
        QCOMPARE(w.held(t("1/status")), QByteArray("online"));
        QCOMPARE(w.held(t("1/ch1")), QByteArray("25.3"));
        QCOMPARE(w.held(t("1/ch2")), QByteArray("error"));
        QCOMPARE(w.held(t("1/ch3")), QByteArray("-0.5"));
        QVERIFY(!w.has(t("2/status")));
        QVERIFY(!w.has(t("2/ch1")));
        // Station 1 answered at once: online was its first word, and its only.
        QCOMPARE(all.count(t("1/status")), 1);

        // Home Assistant's discovery of every channel of every station.
        const QString config =
            QStringLiteral("homeassistant/sensor/velkor_hall1-ttyusb0_2_ch8/config");
        QTRY_VERIFY(w.has(config));
        const QJsonObject c = QJsonDocument::fromJson(w.held(config)).object();
        QCOMPARE(c[u"unique_id"].toString(), QStringLiteral("velkor_hall1-ttyusb0_2_ch8"));
        // The entity id as Home Assistant spells them, and not the
        // deprecated object_id.
        QCOMPARE(c[u"default_entity_id"].toString(),
                 QStringLiteral("sensor.velkor_hall1_ttyusb0_2_ch8"));
        QVERIFY(!c.contains(u"object_id"));
        QCOMPARE(c[u"state_topic"].toString(), t("2/ch8"));
        QCOMPARE(c[u"unit_of_measurement"].toString(), QStringLiteral("°C"));
        QCOMPARE(c[u"device_class"].toString(), QStringLiteral("temperature"));
        QCOMPARE(c[u"state_class"].toString(), QStringLiteral("measurement"));
        QCOMPARE(c[u"availability_mode"].toString(), QStringLiteral("all"));
        QCOMPARE(QJsonDocument(c[u"availability"].toArray()).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"topic":"velkor/hall1-ttyusb0/status"},)"
                            R"({"topic":"velkor/hall1-ttyusb0/2/status"}])"));
        QCOMPARE(c[u"payload_available"].toString(), QStringLiteral("online"));
        QCOMPARE(c[u"payload_not_available"].toString(), QStringLiteral("offline"));
        QVERIFY(c[u"value_template"].toString().contains(QLatin1String("'error'")));
        const QJsonObject device = c[u"device"].toObject();
        QCOMPARE(device[u"manufacturer"].toString(), QStringLiteral("Velkor"));
        QCOMPARE(device[u"model"].toString(), QStringLiteral("8-channel temperature module"));
        QCOMPARE(device[u"identifiers"].toArray().first().toString(),
                 QStringLiteral("velkor_hall1-ttyusb0_2"));

        // Station 2 misses its second poll: down, and now said so.
        publisher.update(silent(2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(w.last(t("2/status")), QByteArray("offline"), kWaitMs);

        // The same values again are not sent again; a change is.
        publisher.update(station(1, true, first));
        std::array<qint16, 8> second = first;
        second[0] = 254;
        publisher.update(station(1, true, second));
        QTRY_COMPARE_WITH_TIMEOUT(w.last(t("1/ch1")), QByteArray("25.4"), kWaitMs);
        QCOMPARE(w.count(t("1/ch2")), 1);

        // Down: offline, and its values stay as they were.
        publisher.update(station(1, false, {999}));
        QTRY_COMPARE_WITH_TIMEOUT(w.last(t("1/status")), QByteArray("offline"), kWaitMs);
        QCOMPARE(w.last(t("1/ch1")), QByteArray("25.4"));
    }

    // A clean stop: offline everywhere, then the connection closes.
    publisher.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kWaitMs);
    Watcher after(broker->port());
    QTRY_COMPARE_WITH_TIMEOUT(after.held(t("status")), QByteArray("offline"), kWaitMs);
    QTRY_COMPARE(after.held(t("1/status")), QByteArray("offline"));
    QTRY_COMPARE(after.held(t("2/status")), QByteArray("offline"));
}

void TestServeMqtt::cleanStopReachesTheBroker() {
    // Eight stations whose 64 readings have just changed: far more messages
    // than libmosquitto keeps in flight, most still queued when the stop
    // comes, and the offline messages behind them.
    const auto broker = startBroker();
    QVERIFY(broker);
    const QList<int> stations{1, 2, 3, 4, 5, 6, 7, 8};
    MqttPublisher publisher(settings(broker->port(), QStringLiteral("bus8"), stations));
    QSignalSpy connected(&publisher, &MqttPublisher::connected);
    QSignalSpy stopped(&publisher, &MqttPublisher::stopped);
    publisher.start();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
    for (const int n : stations)
        publisher.update(station(n, true, {qint16(100 + n), 1, 2, 3, 4, 5, 6, 7}));
    publisher.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kWaitMs);
    QVERIFY(!publisher.isConnected());

    Watcher after(broker->port());
    QTRY_COMPARE_WITH_TIMEOUT(after.held(QStringLiteral("velkor/bus8/status")),
                              QByteArray("offline"), kWaitMs);
    for (const int n : stations)
        QTRY_COMPARE(after.held(QStringLiteral("velkor/bus8/%1/status").arg(n)),
                     QByteArray("offline"));
}

void TestServeMqtt::cleanStopWithABrokerThatTakesNothing() {
    // A broker that has stopped reading: the stop waits for acknowledgements
    // that never come only so long, then ends all the same.
    const auto broker = startBroker();
    QVERIFY(broker);
    MqttPublisher publisher(settings(broker->port(), QStringLiteral("com3"), {1}));
    QSignalSpy connected(&publisher, &MqttPublisher::connected);
    QSignalSpy stopped(&publisher, &MqttPublisher::stopped);
    publisher.start();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
    broker->freeze();
    publisher.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kWaitMs);
    broker->resume();
}

void TestServeMqtt::willOnUncleanEnd() {
    const auto broker = startBroker();
    QVERIFY(broker);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child is this same program. The variable makes main() take the runChild branch, and its
    // value tells the child where the broker is.
    env.insert(QStringLiteral("VELKOR_MQTT_CHILD"), QString::number(broker->port()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    Watcher w(broker->port());
    // The Watcher may subscribe before or after the child publishes, so last() is used, which
    // ignores the retain flag. A value seen here also proves the child connected, and with that
    // the broker has its will.
    QTRY_COMPARE_WITH_TIMEOUT(w.last(QStringLiteral("velkor/com7/1/ch1")), QByteArray("21.5"),
                              kWaitMs);
    QCOMPARE(w.last(QStringLiteral("velkor/com7/status")), QByteArray("online"));
    // SIGKILL: no DISCONNECT, the broker sees the socket close and says the will.
    child.kill();
    QVERIFY(child.waitForFinished());
    // MQTT allows one will for a connection, so only the publisher's own status turns offline and
    // not that of station 1. Through the "all" availability this still covers every channel.
    QTRY_COMPARE_WITH_TIMEOUT(w.last(QStringLiteral("velkor/com7/status")), QByteArray("offline"),
                              kWaitMs);
    // A newcomer gets it as well, so the will itself must be published as retained.
    Watcher newcomer(broker->port());
    QTRY_COMPARE_WITH_TIMEOUT(newcomer.held(QStringLiteral("velkor/com7/status")),
                              QByteArray("offline"), kWaitMs);
}

void TestServeMqtt::brokerLateAndRestarted() {
    // The publisher first, as when serve starts before the broker does.
    const auto broker = std::make_unique<Broker>(freePort());
    MqttPublisher::Settings s = settings(broker->port(), QStringLiteral("com9"), {4});
    s.prefix = QStringLiteral("plant/bus1/");
    MqttPublisher publisher(s);
    QSignalSpy connected(&publisher, &MqttPublisher::connected);
    QSignalSpy disconnected(&publisher, &MqttPublisher::disconnected);
    publisher.start();
    QVERIFY(broker->start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
    publisher.update(station(4, true, {199, kBroken}));
    {
        Watcher before(broker->port());
        QTRY_COMPARE_WITH_TIMEOUT(before.held(QStringLiteral("plant/bus1/4/ch2")),
                                  QByteArray("error"), kWaitMs);
    }

    // Gone, and back with nothing retained: the publisher reconnects on its
    // own and says it all again, values included.
    disconnected.clear();
    broker->stop();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, kWaitMs);
    QVERIFY(!publisher.isConnected());
    QVERIFY(broker->start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, kWaitMs);
    Watcher w(broker->port());
    QTRY_COMPARE_WITH_TIMEOUT(w.held(QStringLiteral("plant/bus1/4/ch2")), QByteArray("error"),
                              kWaitMs);
    QCOMPARE(w.held(QStringLiteral("plant/bus1/status")), QByteArray("online"));
    QCOMPARE(w.held(QStringLiteral("plant/bus1/4/status")), QByteArray("online"));
    QCOMPARE(w.held(QStringLiteral("plant/bus1/4/ch1")), QByteArray("19.9"));
    QTRY_VERIFY(w.has(QStringLiteral("homeassistant/sensor/velkor_com9_4_ch1/config")));
}

int main(int argc, char** argv) {
    // This must be decided before the tests are set up, which is why main() is written out here
    // instead of using a QTEST_ macro.
    if (qEnvironmentVariableIsSet("VELKOR_MQTT_CHILD"))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestServeMqtt test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_serve_mqtt.moc"
