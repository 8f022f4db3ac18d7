// The bus's temperatures on an MQTT broker, for dashboards and Home
// Assistant. All topics are retained, so that a subscriber that comes later
// gets the state at once:
//   <prefix>/status              online; offline on a clean stop, and as the
//                                Last Will when the connection dies without one
//   <prefix>/<station>/status    online while the station answers its polls,
//                                offline once it is down; nothing until one
//                                or the other is known, so that a station
//                                that answers at once never flickers offline
//   <prefix>/<station>/ch<N>     the temperature ("25.3"), or "error" for a
//                                broken or missing sensor
//   homeassistant/sensor/velkor_<name>_<station>_ch<N>/config
//                                Home Assistant's discovery of each channel
//
// A channel is published when its text changes, not at every poll: the
// retained value is the current one all the same, and a fast poll would
// otherwise send the broker the same eight values several times a second.
// After every connect everything is published again, since the broker may
// have lost it (a restart without persistence) and values may have changed
// while the connection was down.
//
// A clean stop says offline for the bus and every station and waits, at
// most kStopWaitMs, for the broker to acknowledge each (QoS 1) before it
// disconnects. Closing the socket sooner would lose them: the broker's
// acknowledgements still unread on our side make the kernel reset the
// connection, and a reset throws away what the broker had not yet read.
//
// libmosquitto runs its network loop in a thread of its own (reconnecting
// with back-off there too); publishing only queues the message for it, and
// its callbacks come back to this object's thread as queued calls. Its first
// connect looks the broker's name up where it is called, so that call runs
// in a short-lived thread of its own. Nothing here waits on the network.
//
// mqtts:// speaks TLS only, checking the broker's certificate against the
// given CA (else the system's store) and its name against the URL's host;
// a user and password log in, over either.
#pragma once

#include "busowner.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <optional>

class QThread;
struct mosquitto;

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    struct Broker {
        QString host;
        quint16 port = 1883;
        bool tls = false; // mqtts://, port 8883 unless given
        QString user;     // mqtt://USER@HOST: the login's name
    };
    // mqtt://[USER@]HOST[:PORT] or mqtts://...; nothing for anything else,
    // and for a password in the URL.
    static std::optional<Broker> broker(const QString& url);

    // The entity id Home Assistant is asked to give a channel when it first
    // discovers it: "sensor." and the unique_id as its entity ids must be,
    // lower-case letters and digits, each run of anything else one _ between
    // them ("velkor_hall1-usb2.0-ser_-if00_1_ch1" ->
    // "sensor.velkor_hall1_usb2_0_ser_if00_1_ch1").
    static QString entityId(const QString& uniqueId);

    // How long a clean stop waits for the broker to take its offline
    // messages before it disconnects all the same.
    static constexpr int kStopWaitMs = 2000;

    struct Settings {
        Broker broker;
        QString name;        // the name serve goes by (ServeName): "hall1-com9"
        QString prefix;      // empty: velkor/<name>
        QList<int> stations; // announced to Home Assistant, offline until they answer
        QString clientId;    // empty: velkor-<host name>-<process id>
        // mqtts: PEM files; no CA file trusts the system's store. A client
        // certificate goes with its key, which must not be encrypted.
        QString caFile;
        QString certFile;
        QString keyFile;
        QString user; // empty: broker.user; both empty: no login
        QByteArray password;
        int keepAliveS = 30;
        // Reconnects wait min, then twice as long each time up to max.
        int reconnectMinS = 1;
        int reconnectMaxS = 30;
    };

    explicit MqttPublisher(Settings settings, QObject* parent = nullptr);
    ~MqttPublisher() override;

    QString prefix() const { return prefix_; }
    bool isConnected() const { return connected_; }

    // Connects in the background; connected follows, and again after every
    // reconnect. failed when it never can (the broker's name does not
    // resolve, libmosquitto refuses the settings).
    void start();
    // Publishes offline for the bus and every station, waits for the broker
    // to acknowledge them (at most kStopWaitMs), then disconnects; stopped
    // follows once the DISCONNECT has gone out (or at once if not connected).
    void stop();

public slots:
    // BusOwner::polled
    void update(const StationState& state);

signals:
    void connected();
    void disconnected(const QString& why);
    void failed(const QString& why);
    void stopped();

private:
    using Texts = std::array<QByteArray, ModuleRegisters::kChannels>;
    struct Station {
        bool known = false; // answered, or down: its status may be said
        bool online = false;
        Texts values; // empty: not read yet
        bool announced = false;
        std::optional<bool> sentOnline;
        Texts sent;
    };

    // Sets up the login and TLS; false, with failed said, when refused.
    bool secure();
    void connectTo();
    // The first connect's result: rc, and errno for MOSQ_ERR_ERRNO.
    void connectDone(int rc, int error);
    // Not connected in time: starts over.
    void giveUpWaiting();
    void onConnect(int rc);
    void onDisconnect(int rc);
    // The broker has acknowledged message mid.
    void onPublished(int mid);
    void disconnectNow();
    // flushed: the DISCONNECT has gone out.
    void finishStop(bool flushed);
    // Publishes what of station the broker has not got yet.
    void flush(int number, Station& station);
    void announce(int number);
    // The message's id, 0 when libmosquitto refused it.
    int publish(const QString& topic, const QByteArray& payload);
    QString topic(int station, const QString& leaf) const;

    Settings settings_;
    QString prefix_;
    mosquitto* mosq_ = nullptr;
    QThread* connecting_ = nullptr; // the first connect, under way
    QTimer watchdog_;               // while a connection is awaited
    QString lastError_;             // libmosquitto's last error in its log
    QMap<int, Station> stations_;
    QSet<int> unacknowledged_; // the offline messages of a clean stop
    int retryMs_ = 0;          // the first connect's next retry
    bool looping_ = false;
    bool connected_ = false;
    bool stopping_ = false;
    bool disconnecting_ = false;
    bool stopped_ = false;
};
