#include "mqttpublisher.h"

#include "readings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <mosquitto.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
constexpr char kError[] = "error";
// Everything goes retained and at least once: each message is state that a
// later subscriber must find as it was last said.
constexpr int kQos = 1;
// How long the DISCONNECT may take to go out once the offline messages
// are in (or have been given up on).
constexpr int kDisconnectWaitMs = 500;
// How long a connection may take to come up (a TLS handshake to a broker
// far away included) before the client starts over.
constexpr int kConnectWaitMs = 10'000;

void initLibrary() {
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
}

QString errorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                : QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

std::optional<MqttPublisher::Broker> MqttPublisher::broker(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    const bool tls = u.scheme() == QLatin1String("mqtts");
    if (!u.isValid() || !(tls || u.scheme() == QLatin1String("mqtt")) || u.host().isEmpty() ||
        !(u.path().isEmpty() || u.path() == QLatin1String("/")) || u.hasQuery() ||
        u.hasFragment() || !u.password().isEmpty())
        return std::nullopt;
    const int port = u.port(tls ? 8883 : 1883);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return Broker{u.host(), quint16(port), tls, u.userName()};
}

QString MqttPublisher::entityId(const QString& uniqueId) {
    QString id;
    bool gap = false;
    for (const QChar c : uniqueId.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            if (gap && !id.isEmpty())
                id += u'_';
            id += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return QStringLiteral("sensor.") + id;
}

MqttPublisher::MqttPublisher(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    prefix_ =
        settings_.prefix.isEmpty() ? QStringLiteral("velkor/") + settings_.name : settings_.prefix;
    while (prefix_.endsWith(QLatin1Char('/')))
        prefix_.chop(1);
    retryMs_ = settings_.reconnectMinS * 1000;
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, &MqttPublisher::giveUpWaiting);
    for (const int station : std::as_const(settings_.stations))
        stations_[station];
    if (settings_.clientId.isEmpty())
        settings_.clientId = QStringLiteral("velkor-%1-%2")
                                 .arg(QSysInfo::machineHostName())
                                 .arg(QCoreApplication::applicationPid());
}

MqttPublisher::~MqttPublisher() {
    if (connecting_) {
        // A name lookup that hangs holds the end up, as it would anyone's.
        connecting_->wait();
        delete connecting_;
    }
    if (!mosq_)
        return;
    if (looping_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
    }
    mosquitto_destroy(mosq_);
}

void MqttPublisher::start() {
    if (mosq_)
        return;
    initLibrary();
    mosq_ = mosquitto_new(settings_.clientId.toUtf8().constData(), true, this);
    if (!mosq_) {
        emit failed(
            QStringLiteral("cannot make an MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)));
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_reconnect_delay_set(mosq_, unsigned(settings_.reconnectMinS),
                                  unsigned(settings_.reconnectMaxS), true);
    // Called in libmosquitto's thread: carried over to this object's.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p, [p, rc] { p->onConnect(rc); }, Qt::QueuedConnection);
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p, [p, rc] { p->onDisconnect(rc); }, Qt::QueuedConnection);
    });
    // At QoS 1: once the broker's PUBACK is in.
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p, [p, mid] { p->onPublished(mid); }, Qt::QueuedConnection);
    });
    // libmosquitto says why a TLS connection failed only in its log
    // ("OpenSSL Error[0]: ...: certificate verify failed").
    mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
        if (level != MOSQ_LOG_ERR)
            return;
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p,
            [p, t = QString::fromUtf8(text)] {
                // The first says what failed, OpenSSL's details follow.
                if (p->lastError_.isEmpty())
                    p->lastError_ = t;
            },
            Qt::QueuedConnection);
    });
    // Set before connecting: the broker says it for us when the connection
    // ends without a DISCONNECT (the process killed, the network gone).
    const QByteArray willTopic = (prefix_ + QStringLiteral("/status")).toUtf8();
    if (const int rc = mosquitto_will_set(mosq_, willTopic.constData(), int(qstrlen(kOffline)),
                                          kOffline, kQos, true)) {
        emit failed(QStringLiteral("MQTT Last Will refused: %1").arg(errorText(rc)));
        return;
    }
    if (!secure())
        return;
    connectTo();
}

bool MqttPublisher::secure() {
    const QString user = settings_.user.isEmpty() ? settings_.broker.user : settings_.user;
    if (!user.isEmpty()) {
        const QByteArray name = user.toUtf8();
        if (const int rc = mosquitto_username_pw_set(
                mosq_, name.constData(),
                settings_.password.isEmpty() ? nullptr : settings_.password.constData())) {
            emit failed(QStringLiteral("MQTT login refused: %1").arg(errorText(rc)));
            return false;
        }
    }
    if (!settings_.broker.tls)
        return true;
    const QByteArray ca = QFile::encodeName(settings_.caFile);
    const QByteArray cert = QFile::encodeName(settings_.certFile);
    const QByteArray key = QFile::encodeName(settings_.keyFile);
    // No CA of its own: the system's store, as OpenSSL knows it (its
    // directory, and SSL_CERT_FILE or SSL_CERT_DIR where set). libmosquitto
    // 2.0.11 takes a client certificate only with a CA file or directory.
    if (ca.isEmpty())
        mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    const char* caDir = ca.isEmpty() ? X509_get_default_cert_dir() : nullptr;
    // The broker's certificate is checked, and its name against the host
    // connected to (libmosquitto's default). An encrypted key would make
    // OpenSSL ask for its pass phrase on the terminal, from the loop's
    // thread: the callback answers none instead, and the key is refused.
    const auto noPassPhrase = [](char*, int, int, void*) { return 0; };
    if (const int rc = mosquitto_tls_set(mosq_, ca.isEmpty() ? nullptr : ca.constData(), caDir,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), noPassPhrase)) {
        emit failed(QStringLiteral("MQTT TLS files refused: %1").arg(errorText(rc)));
        return false;
    }
    return true;
}

void MqttPublisher::connectTo() {
    if (stopping_ || connecting_)
        return;
    if (looping_) {
        // Started over: the loop's thread is cancelled where it waits.
        mosquitto_loop_stop(mosq_, true);
        looping_ = false;
    }
    // mosquitto_connect_async looks the name up before it returns, which
    // would hold up this thread: it runs in one of its own, and the loop's
    // thread does the reconnects. The name itself is what libmosquitto
    // checks the broker's certificate against.
    struct Result {
        int rc = MOSQ_ERR_UNKNOWN;
        int error = 0;
    };
    auto result = std::make_shared<Result>();
    connecting_ = QThread::create([mosq = mosq_, host = settings_.broker.host.toUtf8(),
                                   port = int(settings_.broker.port),
                                   keepAlive = settings_.keepAliveS, result] {
        result->rc = mosquitto_connect_async(mosq, host.constData(), port, keepAlive);
        result->error = errno;
    });
    connect(connecting_, &QThread::finished, this, [this, result] {
        connecting_->deleteLater();
        connecting_ = nullptr;
        connectDone(result->rc, result->error);
    });
    connecting_->start();
}

void MqttPublisher::connectDone(int rc, int error) {
    if (stopping_)
        return;
    if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_TLS) {
        // Refused at once: nothing listens there yet (the broker starts
        // after us), or a TLS handshake that got far enough to fail here
        // (a certificate refused). libmosquitto's loop retries only a
        // connection that got under way, so this first one is tried again
        // from here, backing off as the loop would.
        if (rc == MOSQ_ERR_TLS)
            emit disconnected(lastError_.isEmpty() ? errorText(rc) : lastError_);
        else if (retryMs_ == settings_.reconnectMinS * 1000)
            emit disconnected(QString::fromLocal8Bit(strerror(error)));
        lastError_.clear();
        QTimer::singleShot(retryMs_, this, [this] { connectTo(); });
        retryMs_ = qMin(2 * retryMs_, settings_.reconnectMaxS * 1000);
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        emit failed(QStringLiteral("MQTT broker %1:%2: %3")
                        .arg(settings_.broker.host)
                        .arg(settings_.broker.port)
                        .arg(errorText(rc)));
        return;
    }
    // From here on the loop's thread connects and reconnects.
    if (const int loop = mosquitto_loop_start(mosq_)) {
        emit failed(QStringLiteral("MQTT client thread: %1").arg(errorText(loop)));
        return;
    }
    looping_ = true;
    watchdog_.start(qMax(kConnectWaitMs, retryMs_));
}

void MqttPublisher::giveUpWaiting() {
    if (connected_ || stopping_)
        return;
    // libmosquitto 2.0 drops a TLS connection that fails (nothing listens,
    // the certificate is refused) without a word, and its loop ends: the
    // client starts over from here, backing off, and says why it waits.
    emit disconnected(
        lastError_.isEmpty()
            ? QStringLiteral("no connection within %1 s").arg(qMax(kConnectWaitMs, retryMs_) / 1000)
            : lastError_);
    lastError_.clear();
    retryMs_ = qMin(2 * retryMs_, settings_.reconnectMaxS * 1000);
    connectTo();
}

void MqttPublisher::onConnect(int rc) {
    if (stopping_)
        return;
    if (rc == 0) {
        watchdog_.stop();
        retryMs_ = settings_.reconnectMinS * 1000;
    }
    if (rc != 0) {
        emit disconnected(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    connected_ = true;
    // The broker may have nothing of ours: all of it goes again.
    publish(prefix_ + QStringLiteral("/status"), kOnline);
    for (auto it = stations_.begin(); it != stations_.end(); ++it) {
        it->announced = false;
        it->sentOnline.reset();
        it->sent = {};
        flush(it.key(), *it);
    }
    emit connected();
}

void MqttPublisher::onDisconnect(int rc) {
    if (!stopping_)
        watchdog_.start(qMax(kConnectWaitMs, retryMs_));
    connected_ = false;
    if (stopping_) {
        finishStop(rc == MOSQ_ERR_SUCCESS);
        return;
    }
    emit disconnected(QString::fromUtf8(mosquitto_strerror(rc)));
}

void MqttPublisher::update(const StationState& state) {
    Station& s = stations_[state.station];
    s.known = s.known || Readings::known(state);
    s.online = Readings::current(state);
    if (s.online) {
        for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch)
            s.values[ch] = Readings::fault(state.tenths[ch]) ? QByteArray(kError)
                                                             : Readings::celsius(state.tenths[ch]);
    }
    if (connected_ && !stopping_)
        flush(state.station, s);
}

void MqttPublisher::flush(int number, Station& station) {
    if (!station.announced) {
        announce(number);
        station.announced = true;
    }
    if (station.known && station.sentOnline != station.online) {
        publish(topic(number, QStringLiteral("status")), station.online ? kOnline : kOffline);
        station.sentOnline = station.online;
    }
    // A station that is down keeps its last values retained; its status says
    // they are not current, and Home Assistant shows them unavailable.
    if (!station.online)
        return;
    for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch) {
        if (!station.values[ch].isEmpty() && station.values[ch] != station.sent[ch]) {
            publish(topic(number, QStringLiteral("ch%1").arg(ch + 1)), station.values[ch]);
            station.sent[ch] = station.values[ch];
        }
    }
}

void MqttPublisher::announce(int number) {
    const QString device = QStringLiteral("velkor_%1_%2").arg(settings_.name).arg(number);
    const QJsonObject deviceInfo{
        {QStringLiteral("identifiers"), QJsonArray{device}},
        {QStringLiteral("name"),
         QStringLiteral("Velkor %1 station %2").arg(settings_.name).arg(number)},
        {QStringLiteral("manufacturer"), QStringLiteral("Velkor")},
        {QStringLiteral("model"), QStringLiteral("8-channel temperature module")},
    };
    // Available only while both this program and the station are: the bus's
    // status carries the Last Will, so a publisher that died takes every
    // channel down with it, not only those whose station went offline first.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), prefix_ + QStringLiteral("/status")}},
        QJsonObject{{QStringLiteral("topic"), topic(number, QStringLiteral("status"))}},
    };
    for (int ch = 1; ch <= ModuleRegisters::kChannels; ++ch) {
        const QString id = QStringLiteral("%1_ch%2").arg(device).arg(ch);
        const QJsonObject config{
            {QStringLiteral("name"), QStringLiteral("CH%1").arg(ch)},
            {QStringLiteral("unique_id"), id},
            {QStringLiteral("default_entity_id"), entityId(id)},
            {QStringLiteral("state_topic"), topic(number, QStringLiteral("ch%1").arg(ch))},
            {QStringLiteral("unit_of_measurement"), QStringLiteral("°C")},
            {QStringLiteral("device_class"), QStringLiteral("temperature")},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("payload_available"), QString::fromLatin1(kOnline)},
            {QStringLiteral("payload_not_available"), QString::fromLatin1(kOffline)},
            // "None" is Home Assistant's word for no value: a broken sensor
            // shows as unknown instead of failing to parse as a number.
            {QStringLiteral("value_template"),
             QStringLiteral("{{ None if value == 'error' else value }}")},
            {QStringLiteral("device"), deviceInfo},
        };
        publish(QStringLiteral("homeassistant/sensor/%1/config").arg(id),
                QJsonDocument(config).toJson(QJsonDocument::Compact));
    }
}

void MqttPublisher::stop() {
    if (stopping_)
        return;
    stopping_ = true;
    if (!connected_) {
        finishStop(false);
        return;
    }
    for (auto it = stations_.begin(); it != stations_.end(); ++it)
        unacknowledged_.insert(publish(topic(it.key(), QStringLiteral("status")), kOffline));
    unacknowledged_.insert(publish(prefix_ + QStringLiteral("/status"), kOffline));
    unacknowledged_.remove(0);
    if (unacknowledged_.isEmpty()) {
        disconnectNow();
        return;
    }
    QTimer::singleShot(kStopWaitMs, this, &MqttPublisher::disconnectNow);
}

void MqttPublisher::onPublished(int mid) {
    if (unacknowledged_.remove(mid) && unacknowledged_.isEmpty())
        disconnectNow();
}

void MqttPublisher::disconnectNow() {
    if (disconnecting_ || stopped_)
        return;
    disconnecting_ = true;
    // The DISCONNECT goes out after them; onDisconnect follows once it has.
    mosquitto_disconnect(mosq_);
    QTimer::singleShot(kDisconnectWaitMs, this, [this] { finishStop(false); });
}

void MqttPublisher::finishStop(bool flushed) {
    if (stopped_)
        return;
    stopped_ = true;
    connected_ = false;
    if (looping_) {
        // Flushed, the loop thread has ended or is about to. Otherwise it
        // may be waiting to reconnect, connecting, or sending to a broker
        // that no longer takes anything: cancelled, it ends at once.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, !flushed);
        looping_ = false;
    }
    emit stopped();
}

int MqttPublisher::publish(const QString& topic, const QByteArray& payload) {
    const QByteArray t = topic.toUtf8();
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, t.constData(), int(payload.size()), payload.constData(),
                          kQos, true) != MOSQ_ERR_SUCCESS)
        return 0;
    return mid;
}

QString MqttPublisher::topic(int station, const QString& leaf) const {
    return QStringLiteral("%1/%2/%3").arg(prefix_).arg(station).arg(leaf);
}
