// The bus at a glance, for a technician at the PC: GET / on the --metrics
// listener is one HTML page (serve/statuspage.html, everything in it, no
// outside assets) in Chinese or English after the browser's
// Accept-Language, which reads GET /api/status every second:
//
//   {"name": "hall1-com9", "port": "COM9", "mqtt": "connected",
//    "stations": [{"station": 1, "state": "up", "lastPollAgeMs": 412,
//                  "celsius": ["25.3", null, ...], "faults": [2],
//                  "requests": {"ok": 120, "timeout": 1, "crc": 0, "exception": 0}}, ...],
//    "clients": [{"server": "modbus-tcp", "peer": "10.0.0.7:50422", "connectedMs": 5100}]}
//
// state: up (its readings are current), down (it missed its polls), or
// waiting (neither yet: the start). celsius holds a reading only for a
// station that is up and a channel whose sensor reads; faults are the
// channels (1 to 8) whose sensor is broken, of a station that is up. Ages
// are the server's, in milliseconds, so the page needs no clock of its own
// set right; mqtt is off, connected or disconnected.
#pragma once

#include "busowner.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class FrontEnd;

namespace StatusPage {

enum class Language { Chinese, English };

// The language of the page for a browser that sent acceptLanguage
// ("en-US,en;q=0.9,zh;q=0.8"): the first of Chinese and English in its
// order of preference, Chinese when it names neither.
Language language(const QByteArray& acceptLanguage);

// The page's HTML in language.
QByteArray html(Language language);

// The page's own rules for the browser: it loads nothing from elsewhere,
// and it reads nothing but api/status from here.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct Client {
    QString server; // "modbus-tcp", "share"
    QString peer;   // "10.0.0.7:50422"
    qint64 sinceUnixMs = 0;
};

enum class Mqtt { Off, Connected, Disconnected };

struct Snapshot {
    QString name;
    QString port;
    Mqtt mqtt = Mqtt::Off;
    QList<StationState> stations;
    QList<Client> clients;
    qint64 nowUnixMs = 0;
};

QByteArray json(const Snapshot& snapshot);

} // namespace StatusPage

// Who is connected to serve's TCP front ends, for the status page.
class ClientRoll : public QObject {
    Q_OBJECT
public:
    explicit ClientRoll(QObject* parent = nullptr);

    // server's clients from now on, listed as kind ("modbus-tcp").
    void watch(FrontEnd& server, const QString& kind);
    // In the order they came.
    const QList<StatusPage::Client>& clients() const { return clients_; }

    // The clock sinceUnixMs is read from (tests); the system's by default.
    void setWallClock(std::function<qint64()> msSinceEpoch) {
        wallClock_ = std::move(msSinceEpoch);
    }

private:
    QList<StatusPage::Client> clients_;
    std::function<qint64()> wallClock_;
};
