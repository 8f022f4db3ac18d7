// The bus for Prometheus: each module's temperatures, whether it is up, its
// requests by result, and the bus's round trips, in the text exposition
// format (version 0.0.4) on GET /metrics.
#pragma once

#include "busowner.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QHostAddress;
class QHttpServer;
class QTcpServer;

// Round trips of the bus's exchanges, counted into Prometheus's cumulative
// buckets as they happen. Only exchanges that got a reply count (normal,
// exception or damaged): a time-out's "round trip" is the time-out itself,
// which would tell how long the bus waits, not how fast modules answer.
class RoundTripHistogram {
public:
    // Upper bounds of the buckets, in milliseconds; +Inf follows them.
    static constexpr std::array<int, 8> kBoundsMs{10, 25, 50, 100, 250, 500, 1000, 2500};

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

// The text Prometheus scrapes, for the bus on port (its name as given,
// "COM9" or "/dev/ttyUSB0"), labelled with it.
QByteArray render(const QString& port, const QList<StationState>& stations,
                  const RoundTripHistogram& roundTrips);

// A label value as the format writes it between double quotes.
QByteArray escapeLabel(const QString& value);

} // namespace Metrics

// GET /metrics over HTTP; anything else is 404.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    using Source = std::function<QList<StationState>()>;

    // stations: the bus owner's states at the time of a scrape.
    MetricsServer(QString port, Source stations, QObject* parent = nullptr);
    ~MetricsServer() override;

    // false when the address cannot be had (in use, not this host's):
    // errorString says why.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const;
    // The port listened on (the one chosen when 0 was asked for).
    quint16 serverPort() const;

    const RoundTripHistogram& roundTrips() const { return roundTrips_; }

public slots:
    // BusOwner::exchanged
    void exchanged(int station, BusOwner::Outcome outcome, int roundTripMs);

private:
    QString port_;
    Source stations_;
    RoundTripHistogram roundTrips_;
    QHttpServer* http_;
    QTcpServer* tcp_;
};
