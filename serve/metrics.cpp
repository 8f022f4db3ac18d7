/*
 * Counts the bus's round trips as exchanges happen and writes them, with the current station
 * states, as one text page for each GET /metrics. The exchanged slot feeds the histogram; a scrape
 * calls the station source and passes its list with the histogram to render. render fills one byte
 * array family by family, so the order of its blocks is the order of the page. A scrape resets
 * nothing: the histogram runs from the server's creation.
 */
#include "metrics.h"

#include "readings.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

void RoundTripHistogram::add(BusOwner::Outcome outcome, int roundTripMs) {
    if (outcome == BusOwner::Outcome::Timeout || outcome == BusOwner::Outcome::Other)
        return;
    // A negative time counts as 0: cast to quint64 it would wrap and pull the sum backwards.
    const int ms = qMax(0, roundTripMs);
    for (size_t i = 0; i < kBoundsMs.size(); ++i) {
        // Buckets are cumulative, so the loop does not stop at the first match: 30 ms adds to the
        // bounds 50 to 2500 and not to 10 and 25. 3000 ms fits none and shows up only in count_
        // and the sum.
        if (ms <= kBoundsMs[i])
            ++atMost_[i];
    }
    ++count_;
    sumMs_ += quint64(ms);
}

namespace Metrics {

namespace {

// One metric family: its HELP and TYPE lines, then its samples, all
// together as the format wants them.
class Family {
public:
    // The header is written on construction, so a family must be created only after the previous
    // one's last sample, and it appears even when no sample follows.
    Family(QByteArray& out, const char* name, const char* type, const char* help)
        : out_(out), name_(name) {
        out_ += "# HELP " + name_ + ' ' + help + '\n';
        out_ += "# TYPE " + name_ + ' ' + type + '\n';
    }
    // labels: `port="COM9",station="1"`, values escaped already.
    void sample(const QByteArray& labels, const QByteArray& value, const char* suffix = "") {
        out_ += name_ + suffix + '{' + labels + "} " + value + '\n';
    }

private:
    QByteArray& out_;
    QByteArray name_;
};

QByteArray label(const char* name, const QByteArray& escapedValue) {
    return QByteArray(name) + "=\"" + escapedValue + '"';
}

// Fifteen digits, as the default six would round a long-running sum: 1234567 ms gives 1234.567,
// not 1234.57.
QByteArray seconds(quint64 ms) {
    return QByteArray::number(double(ms) / 1000.0, 'g', 15);
}

} // namespace

QByteArray escapeLabel(const QString& value) {
    QByteArray out;
    // Going byte by byte works in UTF-8: the bytes of a multi-byte character are all 0x80 or above
    // and cannot match these three.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray render(const QString& port, const QList<StationState>& stations,
                  const RoundTripHistogram& roundTrips) {
    const QByteArray portLabel = label("port", escapeLabel(port));
    const auto stationLabels = [&](const StationState& s) {
        return portLabel + ',' + label("station", QByteArray::number(s.station));
    };
    const auto channelLabels = [&](const StationState& s, int channel) {
        return stationLabels(s) + ',' + label("channel", QByteArray::number(channel + 1));
    };
    QByteArray out;

    Family temperature(out, "velkor_temperature_celsius", "gauge",
                       "Temperature a channel read at the last poll of a module that is up.");
    for (const StationState& s : stations) {
        if (!Readings::current(s))
            continue;
        for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch) {
            // A faulty channel gets no temperature sample rather than a made-up value; the fault
            // family below reports it.
            if (!Readings::fault(s.tenths[ch]))
                temperature.sample(channelLabels(s, ch), Readings::celsius(s.tenths[ch]));
        }
    }

    Family fault(out, "velkor_sensor_fault", "gauge",
                 "1 when a channel's sensor is broken or missing, 0 when it reads, for a module "
                 "that is up.");
    for (const StationState& s : stations) {
        if (!Readings::current(s))
            continue;
        for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch)
            fault.sample(channelLabels(s, ch), Readings::fault(s.tenths[ch]) ? "1" : "0");
    }

    Family up(out, "velkor_module_up", "gauge",
              "1 when the module answers its polls, 0 when it has missed them.");
    // Unlike the two families above, this one lists every station, so a module that is down shows
    // 0 instead of vanishing.
    for (const StationState& s : stations)
        up.sample(stationLabels(s), Readings::current(s) ? "1" : "0");

    Family requests(out, "velkor_requests_total", "counter",
                    "Requests to the module by result: ok, timeout (no reply), crc (a damaged "
                    "reply), exception (the module refused).");
    for (const StationState& s : stations) {
        const std::pair<const char*, quint64> results[] = {
            {"ok", s.ok}, {"timeout", s.timeout}, {"crc", s.crc}, {"exception", s.exception}};
        for (const auto& [result, n] : results)
            requests.sample(stationLabels(s) + ',' + label("result", result),
                            QByteArray::number(n));
    }

    Family roundTrip(out, "velkor_round_trip_seconds", "histogram",
                     "Time from a request to its reply on the bus.");
    for (size_t i = 0; i < RoundTripHistogram::kBoundsMs.size(); ++i)
        roundTrip.sample(portLabel + ',' + label("le", seconds(RoundTripHistogram::kBoundsMs[i])),
                         QByteArray::number(roundTrips.atMost(int(i))), "_bucket");
    // The +Inf bucket takes count(), the same number as _count below, so it includes round trips
    // beyond the last bound.
    roundTrip.sample(portLabel + ',' + label("le", "+Inf"), QByteArray::number(roundTrips.count()),
                     "_bucket");
    roundTrip.sample(portLabel, seconds(roundTrips.sumMs()), "_sum");
    roundTrip.sample(portLabel, QByteArray::number(roundTrips.count()), "_count");
    return out;
}

} // namespace Metrics

MetricsServer::MetricsServer(QString port, Source stations, QObject* parent)
    : QObject(parent), port_(std::move(port)), stations_(std::move(stations)),
      http_(new QHttpServer(this)), tcp_(new QTcpServer(this)) {
    // Routes not matched, and other methods on this one, get QHttpServer's 404.
    http_->route("/metrics", QHttpServerRequest::Method::Get, [this] {
        return QHttpServerResponse(Metrics::kContentType,
                                   Metrics::render(port_, stations_(), roundTrips_));
    });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress& address, quint16 port) {
    // Our own listening socket, handed to the HTTP server once it listens:
    // QHttpServer::listen says only that it failed, not why.
    if (!tcp_->listen(address, port))
        return false;
    // Must come after listen, since QHttpServer takes only a server that is already listening.
    http_->bind(tcp_);
    return true;
}

QString MetricsServer::errorString() const {
    return tcp_->errorString();
}

quint16 MetricsServer::serverPort() const {
    return tcp_->serverPort();
}

// The station number is unused: the histogram covers the whole bus and is labelled by port, not by
// station.
void MetricsServer::exchanged(int, BusOwner::Outcome outcome, int roundTripMs) {
    roundTrips_.add(outcome, roundTripMs);
}
