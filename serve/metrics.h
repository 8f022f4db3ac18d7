// The bus for Prometheus: each module's temperatures, whether it is up and
// when it last answered a poll, its requests by result (and the queued ones
// apart), its polls' round trips, and how long the last cycle took, in the
// text exposition format (version 0.0.4) on GET /metrics.
#pragma once

#include "busowner.h"
#include "webconfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QHostAddress;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpServer;

// Round trips of one station's polls, counted into Prometheus's cumulative
// buckets as they happen. Only polls that got a reply count (normal,
// exception or damaged): a time-out's "round trip" is the time-out itself,
// which would tell how long the bus waits, not how fast modules answer.
// Queued requests are left out: a read of 125 registers takes nine times a
// poll's time on the line, and would hide how fast the module answers.
class RoundTripHistogram {
public:
    // Upper bounds of the buckets, in milliseconds; +Inf follows them. A
    // poll of eight registers is about 30 ms on the wire at 9600 bit/s, and
    // the module's turnaround comes on top.
    static constexpr std::array<int, 10> kBoundsMs{25, 50, 75, 100, 150, 200, 300, 500, 1000, 2000};

    void add(BusOwner::Outcome outcome, int roundTripMs);

    // Exchanges that took kBoundsMs[i] or less.
    quint64 atMost(int i) const { return atMost_[i]; }
    quint64 count() const { return count_; }
    quint64 sumMs() const { return sumMs_; }

private:
    std::array<quint64, kBoundsMs.size()> atMost_{};
    quint64 count_ = 0;
    quint64 sumMs_ = 0;
};

namespace Metrics {

constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Each station's round trips, by station number.
using RoundTrips = QMap<int, RoundTripHistogram>;

// The text Prometheus scrapes, for the bus on port (its name as given,
// "COM9" or "/dev/ttyUSB0"), labelled with it. cycleMs: how long the last
// poll cycle took, -1 before one has ended.
QByteArray render(const QString& port, const QList<StationState>& stations,
                  const RoundTrips& roundTrips, int cycleMs = -1);

// A label value as the format writes it between double quotes.
QByteArray escapeLabel(const QString& value);

} // namespace Metrics

// GET /metrics, and the status page (statuspage.h): GET / and GET
// /api/status; over HTTP, or over https behind a login with a web config;
// anything else is 404.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    using Source = std::function<QList<StationState>()>;
    // /api/status's JSON at the time of a request.
    using StatusSource = std::function<QByteArray()>;
    using Page = std::function<QHttpServerResponse(const QHttpServerRequest&)>;

    // stations: the bus owner's states at the time of a scrape.
    MetricsServer(QString port, Source stations, QObject* parent = nullptr);
    ~MetricsServer() override;

    // Before listen: https only, with the config's certificate, and every
    // page asks for one of its users' passwords (401 without).
    void setWebConfig(const WebConfig& config);
    // A GET page on this listener, behind the web config's login as
    // /metrics is.
    void addPage(const QString& path, Page page);

    // false when the address cannot be had (in use, not this host's):
    // errorString says why.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    // The port listened on (the one chosen when 0 was asked for).
    quint16 serverPort() const;

    const Metrics::RoundTrips& roundTrips() const { return roundTrips_; }

    // Without one, / and /api/status are 404.
    void setStatus(StatusSource status) { status_ = std::move(status); }

public slots:
    // BusOwner::exchanged
    void exchanged(int station, BusOwner::Source source, BusOwner::Outcome outcome,
                   int roundTripMs);
    // BusOwner::cycleEnded
    void cycleEnded(int cycleMs) { cycleMs_ = cycleMs; }

private:
    QString port_;
    Source stations_;
    StatusSource status_;
    Metrics::RoundTrips roundTrips_;
    int cycleMs_ = -1;
    BasicAuth auth_;
    QElapsedTimer clock_; // the logins' rationing
    QHttpServer* http_;
    QTcpServer* tcp_;
};
