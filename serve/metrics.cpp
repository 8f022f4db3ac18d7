/*
 * Keeps a running round-trip histogram per station and serves the bus's state as text over HTTP.
 * Poll results arrive through exchanged and are added to the station's histogram as they happen; a
 * GET of /metrics then fetches the station states afresh and renders them together with those
 * histograms and the last cycle time. The pages all go through addPage, which checks the login
 * before the page's own code runs. The routes are set up in the constructor, a web config may then
 * replace the listening socket, and listen comes last, as it hands that socket to the HTTP server.
 */
#include "metrics.h"

#include "readings.h"
#include "statuspage.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSslServer>
#include <QTcpServer>

// The buckets are cumulative, so one reply raises each bucket whose bound it fits under: 60 ms
// leaves 25 and 50 alone and raises 75 up to 2000. A reply of 2500 ms raises no bucket and shows
// only in the count and the sum.
void RoundTripHistogram::add(BusOwner::Outcome outcome, int roundTripMs) {
    if (outcome == BusOwner::Outcome::Timeout || outcome == BusOwner::Outcome::Other)
        return;
    // A negative time would wrap to a huge number when cast to quint64 and ruin the sum for good.
    const int ms = qMax(0, roundTripMs);
    for (size_t i = 0; i < kBoundsMs.size(); ++i) {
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
    // The header lines are written on construction, so a family without samples still shows them.
    // All families append to the same text: a family's samples must be written before the next
    // family is constructed, or they land under the wrong header. help goes in unescaped and must
    // hold no line break or backslash.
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
    // Not owned: the text must outlive the family.
    QByteArray& out_;
    QByteArray name_;
};

QByteArray label(const char* name, const QByteArray& escapedValue) {
    return QByteArray(name) + "=\"" + escapedValue + '"';
}

// Fifteen digits keep a time stamp whole: 1700000000123 ms becomes 1700000000.123, where the
// default six digits would round it to 1.7e+09.
QByteArray seconds(quint64 ms) {
    return QByteArray::number(double(ms) / 1000.0, 'g', 15);
}

} // namespace

// Going byte by byte is sound in UTF-8, as the bytes of a multi-byte character are all 0x80 or
// above and can't be mistaken for a backslash, quote or line feed.
QByteArray escapeLabel(const QString& value) {
    QByteArray out;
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
                  const RoundTrips& roundTrips, int cycleMs) {
    const QByteArray portLabel = label("port", escapeLabel(port));
    const auto stationLabels = [&](const StationState& s) {
        return portLabel + ',' + label("station", QByteArray::number(s.station));
    };
    const auto channelLabels = [&](const StationState& s, int channel) {
        // Channels are counted from 0 in the code and from 1 in the labels.
        return stationLabels(s) + ',' + label("channel", QByteArray::number(channel + 1));
    };
    QByteArray out;

    Family temperature(out, "velkor_temperature_celsius", "gauge",
                       "Temperature a channel read at the last poll of a module that is up.");
    for (const StationState& s : stations) {
        // A module that is not up gets no sample at all, so its last temperature isn't passed off
        // as a present one.
        if (!Readings::current(s))
            continue;
        for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch) {
            // A faulty channel has no temperature to give; the next family reports it with a 1
            // instead.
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
              "1 when the module answers its polls, 0 when it has missed two (no reply, a "
              "damaged one, or not polled for two intervals).");
    for (const StationState& s : stations)
        up.sample(stationLabels(s), Readings::current(s) ? "1" : "0");

    Family lastPoll(out, "velkor_last_poll_timestamp_seconds", "gauge",
                    "When the module last answered a poll, in seconds since 1970 (UTC).");
    for (const StationState& s : stations) {
        // Zero or less would read as a poll in 1970, so the sample is left out. A module that is
        // down keeps its sample, which tells since when it has been silent.
        if (s.lastPollUnixMs > 0)
            lastPoll.sample(stationLabels(s), seconds(quint64(s.lastPollUnixMs)));
    }

    Family requests(out, "velkor_requests_total", "counter",
                    "Requests to the module by result, polls and queued requests alike: ok, "
                    "timeout (no reply), crc (a damaged reply), exception (the module refused).");
    for (const StationState& s : stations) {
        const std::pair<const char*, quint64> results[] = {
            {"ok", s.ok}, {"timeout", s.timeout}, {"crc", s.crc}, {"exception", s.exception}};
        // Results that have not occurred are written as 0, so each series exists before its first
        // event.
        for (const auto& [result, n] : results)
            requests.sample(stationLabels(s) + ',' + label("result", result),
                            QByteArray::number(n));
    }

    Family queued(out, "velkor_client_requests_total", "counter",
                  "Requests of Modbus TCP and shared-line clients to the module by result, "
                  "counted in velkor_requests_total as well; down: answered at once, without "
                  "the bus, as the module is down.");
    for (const StationState& s : stations) {
        const std::pair<const char*, quint64> results[] = {{"ok", s.queued.ok},
                                                           {"timeout", s.queued.timeout},
                                                           {"crc", s.queued.crc},
                                                           {"exception", s.queued.exception},
                                                           {"down", s.queued.down}};
        for (const auto& [result, n] : results)
            queued.sample(stationLabels(s) + ',' + label("result", result), QByteArray::number(n));
    }

    Family roundTrip(out, "velkor_round_trip_seconds", "histogram",
                     "Time from a poll to its reply on the bus.");
    for (const StationState& s : stations) {
        // A station without an entry gets an empty histogram here, and so a full set of zero
        // samples.
        const RoundTripHistogram h = roundTrips.value(s.station);
        const QByteArray labels = stationLabels(s);
        // The counts are cumulative already and go out as they are; the bound 25 becomes
        // le="0.025".
        for (size_t i = 0; i < RoundTripHistogram::kBoundsMs.size(); ++i)
            roundTrip.sample(labels + ',' + label("le", seconds(RoundTripHistogram::kBoundsMs[i])),
                             QByteArray::number(h.atMost(int(i))), "_bucket");
        // The +Inf bucket takes in replies slower than the last bound, so it must equal _count.
        roundTrip.sample(labels + ',' + label("le", "+Inf"), QByteArray::number(h.count()),
                         "_bucket");
        roundTrip.sample(labels, seconds(h.sumMs()), "_sum");
        roundTrip.sample(labels, QByteArray::number(h.count()), "_count");
    }

    Family cycle(out, "velkor_poll_cycle_seconds", "gauge",
                 "How long the last cycle took to poll every station, from its first poll to "
                 "its last reply.");
    if (cycleMs >= 0)
        cycle.sample(portLabel, seconds(quint64(cycleMs)));
    return out;
}

} // namespace Metrics

MetricsServer::MetricsServer(QString port, Source stations, QObject* parent)
    : QObject(parent), port_(std::move(port)), stations_(std::move(stations)),
      http_(new QHttpServer(this)), tcp_(new QTcpServer(this)) {
    // The login check is given this clock's elapsed time, which means nothing until the clock is
    // started.
    clock_.start();
    // Routes not matched, and other methods on this one, get QHttpServer's 404.
    addPage(QStringLiteral("/metrics"), [this](const QHttpServerRequest&) {
        // stations_ is called without a test, so it must hold a function; an empty one would
        // throw.
        return QHttpServerResponse(Metrics::kContentType,
                                   Metrics::render(port_, stations_(), roundTrips_, cycleMs_));
    });
    // The status page and its data, behind the same login as /metrics.
    addPage(QStringLiteral("/"), [this](const QHttpServerRequest& request) {
        // Tested at each request, so setStatus may be called after the routes are set up.
        if (!status_)
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        QHttpServerResponse page(
            "text/html; charset=utf-8",
            StatusPage::html(StatusPage::language(request.value("Accept-Language"))));
        page.addHeader("Content-Security-Policy", StatusPage::kContentSecurityPolicy);
        // The same address gives different text by language: without this a cache could hand one
        // reader's language to another.
        page.addHeader("Vary", "Accept-Language");
        return page;
    });
    addPage(QStringLiteral("/api/status"), [this](const QHttpServerRequest&) {
        if (!status_)
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        QHttpServerResponse status("application/json", status_());
        status.addHeader("Cache-Control", "no-store");
        return status;
    });
}

MetricsServer::~MetricsServer() = default;

void MetricsServer::setWebConfig(const WebConfig& config) {
    // A client that speaks plain http to it fails the handshake and is
    // closed: no page is ever served without TLS.
    auto* tls = new QSslServer(this);
    tls->setSslConfiguration(config.tls);
    // A client that opens and says nothing holds a socket only this long.
    tls->setHandshakeTimeout(10'000);
    // This is why the config must come before listen: later, it would delete the socket in use and
    // leave one that isn't listening.
    delete tcp_;
    tcp_ = tls;
    // The routes read auth_ at each request, so those added earlier ask for the login too.
    auth_ = BasicAuth(config.users);
}

void MetricsServer::addPage(const QString& path, Page page) {
    http_->route(
        path, QHttpServerRequest::Method::Get,
        [this, page = std::move(page)](const QHttpServerRequest& request) {
            using Verdict = BasicAuth::Verdict;
            const Verdict verdict = auth_.check(request.value("Authorization"), clock_.elapsed());
            if (verdict == Verdict::Allowed)
                return page(request);
            // Answered apart from a 401, which would tell the client that its password was
            // refused; here it is asked to come back in a second.
            if (verdict == Verdict::Busy) {
                QHttpServerResponse busy("text/plain; charset=utf-8", "429 Too Many Requests\n",
                                         QHttpServerResponse::StatusCode::TooManyRequests);
                busy.setHeader("Retry-After", "1");
                return busy;
            }
            QHttpServerResponse refused("text/plain; charset=utf-8", "401 Unauthorized\n",
                                        QHttpServerResponse::StatusCode::Unauthorized);
            // Makes a browser ask for a name and password.
            refused.setHeader("WWW-Authenticate", R"(Basic realm="velkor")");
            return refused;
        });
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port) {
    // Our own listening socket, handed to the HTTP server once it listens:
    // QHttpServer::listen says only that it failed, not why.
    if (!tcp_->listen(address, port))
        return false;
    // bind expects a server that is listening already, hence the order.
    http_->bind(tcp_);
    return true;
}

QString MetricsServer::errorString() const {
    return tcp_->errorString();
}

quint16 MetricsServer::serverPort() const {
    return tcp_->serverPort();
}

void MetricsServer::exchanged(int station, BusOwner::Source source, BusOwner::Outcome outcome,
                              int roundTripMs) {
    // The first poll creates the station's entry, even when it timed out and add counts nothing.
    if (source == BusOwner::Source::Poll)
        roundTrips_[station].add(outcome, roundTripMs);
}
