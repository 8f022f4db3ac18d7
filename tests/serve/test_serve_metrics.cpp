// The Prometheus text: which series a station gets by its state, when it
// last answered, the counters (the clients' apart), the round-trip histogram
// by station and the cycle's time, label escaping; promtool (not written
// here) reading it; and a scrape over HTTP on a loopback port.
#include "metrics.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

namespace {

// Channels missing from the braces become 0, so {253, 254} means 25.3, 25.4 and six zeros.
// Counters and lastPollUnixMs keep their defaults, and rows that need them set them on the
// returned copy.
StationState station(int number, bool up, bool polled, std::array<qint16, 8> tenths = {}) {
    StationState s;
    s.station = quint8(number);
    s.up = up;
    s.polled = polled;
    s.tenths = tenths;
    return s;
}

// A reading equal to this marks a failed sensor: its channel gets a fault of 1 and no temperature
// series, as the first row of render_data() expects.
constexpr qint16 kBroken = ModuleRegisters::kErrorValue;

} // namespace

// Qt Test runs each private slot as a test of its own and calls render_data() to feed render() one
// row at a time. The slots share no members, so each builds its own states and can run alone.
class TestServeMetrics : public QObject {
    Q_OBJECT

private slots:
    void render_data();
    void render();
    void histogram();
    void promtoolAccepts();
    void scrape();
    void addressInUse();
};

// Each row pairs a port and its station states with text to look for. Entries in "present" must
// equal a whole line, value included; those in "absent" are only beginnings, so a series can be
// ruled out whatever its value.
void TestServeMetrics::render_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<StationState>>("stations");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent"); // prefixes no line may start with

    // Tenths become degrees without padding: 253 gives 25.3, -5 gives -0.5 and 250 gives 25, not
    // 25.0. Channel 3 is broken, so it shows only in the fault series, while the healthy channels
    // have a fault of 0 beside their temperature.
    QTest::newRow("up, with a broken sensor")
        << QStringLiteral("COM9")
        << QList{station(3, true, true, {253, -5, kBroken, 250, 0, 1, 2, 3})}
        << QStringList{
               R"(velkor_temperature_celsius{port="COM9",station="3",channel="1"} 25.3)",
               R"(velkor_temperature_celsius{port="COM9",station="3",channel="2"} -0.5)",
               R"(velkor_temperature_celsius{port="COM9",station="3",channel="4"} 25)",
               R"(velkor_sensor_fault{port="COM9",station="3",channel="3"} 1)",
               R"(velkor_sensor_fault{port="COM9",station="3",channel="1"} 0)",
               R"(velkor_module_up{port="COM9",station="3"} 1)",
           }
        << QStringList{R"(velkor_temperature_celsius{port="COM9",station="3",channel="3"})"};
    // Polled is true and values are there, yet being down alone must hide them. The counters stay,
    // at 0 if nothing was counted. The absent prefixes end at the brace, so they match a sample
    // with any labels.
    QTest::newRow("down: its last values are not current")
        << QStringLiteral("COM9") << QList{station(5, false, true, {253, 254})}
        << QStringList{R"(velkor_module_up{port="COM9",station="5"} 0)",
                       R"(velkor_requests_total{port="COM9",station="5",result="timeout"} 0)"}
        << QStringList{"velkor_temperature_celsius{", "velkor_sensor_fault{"};
    QTest::newRow("never answered")
        << QStringLiteral("/dev/ttyUSB0") << QList{station(9, false, false)}
        << QStringList{R"(velkor_module_up{port="/dev/ttyUSB0",station="9"} 0)"}
        << QStringList{"velkor_temperature_celsius{", "velkor_sensor_fault{"};
    // The absent prefixes stop after the station label, which covers all eight channels of station
    // 1. Its neighbour's state must not leak either way: station 2 keeps its temperatures.
    QTest::newRow("one up, one down")
        << QStringLiteral("COM9")
        << QList{station(1, false, true, {100}), station(2, true, true, {200})}
        << QStringList{R"(velkor_temperature_celsius{port="COM9",station="2",channel="1"} 20)"}
        << QStringList{R"(velkor_temperature_celsius{port="COM9",station="1")",
                       R"(velkor_sensor_fault{port="COM9",station="1")"};
    {
        // Milliseconds turn into seconds with the fraction kept: 1'700'000'000'123 gives
        // 1700000000.123, while a whole second, as for the stale station, has no fraction at all.
        // Station 5 never answered and must have no timestamp line, since a default value there
        // would read as a real moment.
        StationState fresh = station(3, true, true, {253});
        fresh.lastPollUnixMs = 1'700'000'000'123;
        StationState stale = station(4, false, true, {253});
        stale.lastPollUnixMs = 1'699'999'990'000;
        QTest::newRow("when each last answered")
            << QStringLiteral("COM9") << QList{fresh, stale, station(5, false, false)}
            << QStringList{
                   R"(velkor_last_poll_timestamp_seconds{port="COM9",station="3"} 1700000000.123)",
                   // A down station tells how old its last reply is, but not its values.
                   R"(velkor_last_poll_timestamp_seconds{port="COM9",station="4"} 1699999990)",
                   R"(velkor_module_up{port="COM9",station="4"} 0)",
               }
            << QStringList{R"(velkor_last_poll_timestamp_seconds{port="COM9",station="5"})",
                           R"(velkor_temperature_celsius{port="COM9",station="4")",
                           "velkor_poll_cycle_seconds{"};
    }
    {
        // The two sets of numbers differ on purpose: ok is 10 against 4 and timeout 3 against 1,
        // so a counter taken from the wrong set, or a sum of both, fails the row. The untouched
        // crc count still appears, as 0.
        StationState s = station(2, true, true);
        s.ok = 10;
        s.timeout = 3;
        s.queued.ok = 4;
        s.queued.timeout = 1;
        s.queued.down = 6;
        QTest::newRow("clients' requests apart from the polls")
            << QStringLiteral("COM9") << QList{s}
            << QStringList{
                   R"(velkor_requests_total{port="COM9",station="2",result="ok"} 10)",
                   R"(velkor_requests_total{port="COM9",station="2",result="timeout"} 3)",
                   R"(velkor_client_requests_total{port="COM9",station="2",result="ok"} 4)",
                   R"(velkor_client_requests_total{port="COM9",station="2",result="timeout"} 1)",
                   R"(velkor_client_requests_total{port="COM9",station="2",result="crc"} 0)",
                   R"(velkor_client_requests_total{port="COM9",station="2",result="down"} 6)",
               }
            << QStringList{};
    }
    // The port holds a real quote, backslash and newline; the raw string expects each as a
    // two-character escape. Left unescaped, the newline would also cut the sample in two when
    // render() splits the text into lines.
    QTest::newRow("label escaping")
        << QStringLiteral("a\"b\\c\nd") << QList{station(1, true, true)}
        << QStringList{R"(velkor_module_up{port="a\"b\\c\nd",station="1"} 1)"} << QStringList{};
}

// No histograms and no cycle time are handed over here, which is why a row can demand that the
// cycle series is absent.
void TestServeMetrics::render() {
    QFETCH(QString, port);
    QFETCH(QList<StationState>, stations);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const QString text = QString::fromUtf8(Metrics::render(port, stations, {}));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Whole lines are compared, so a sample with the right labels but another number format, such
    // as 20.0 for 20, counts as missing. On failure the full text is printed.
    for (const QString& line : present)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral("\nnot in\n") + text));
    // Every prefix is tried against every line, and the offending line itself is shown on failure.
    for (const QString& prefix : absent) {
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(prefix), qPrintable(line));
    }
}

// Request counters come from the station's state and buckets from the histogram, so the two need
// not agree: ok is 7 here although only two Ok round trips are added.
void TestServeMetrics::histogram() {
    StationState s = station(4, true, true);
    s.ok = 7;
    s.timeout = 2;
    s.crc = 1;
    RoundTripHistogram h;
    using O = BusOwner::Outcome;
    // Buckets are cumulative. 25 ms falls in le 0.025, 26 ms first shows at 0.05, 240 ms at 0.3,
    // and 3000 ms only at +Inf, giving 1, 2, 3 and 4. The sum is 25 + 26 + 240 + 3000 = 3291 ms,
    // or 3.291 s. Had the time-out counted, le 0.2 would be 3 instead of 2.
    h.add(O::Ok, 25);         // on the first bound: in it
    h.add(O::Ok, 26);         // just past it
    h.add(O::Exception, 240); // a reply all the same
    h.add(O::Crc, 3000);      // beyond the last bound
    h.add(O::Timeout, 200);   // no reply: no round trip
    h.add(O::Other, 0);
    const QString text = QString::fromUtf8(
        Metrics::render(QStringLiteral("COM9"), {s, station(5, true, true)}, {{4, h}}, 412));
    const QStringList want{
        R"(velkor_requests_total{port="COM9",station="4",result="ok"} 7)",
        R"(velkor_requests_total{port="COM9",station="4",result="timeout"} 2)",
        R"(velkor_requests_total{port="COM9",station="4",result="crc"} 1)",
        R"(velkor_requests_total{port="COM9",station="4",result="exception"} 0)",
        "# TYPE velkor_round_trip_seconds histogram",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="0.025"} 1)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="0.05"} 2)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="0.075"} 2)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="0.2"} 2)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="0.3"} 3)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="2"} 3)",
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="4",le="+Inf"} 4)",
        R"(velkor_round_trip_seconds_sum{port="COM9",station="4"} 3.291)",
        R"(velkor_round_trip_seconds_count{port="COM9",station="4"} 4)",
        // A station with no round trips yet has its series all the same.
        R"(velkor_round_trip_seconds_bucket{port="COM9",station="5",le="+Inf"} 0)",
        R"(velkor_round_trip_seconds_count{port="COM9",station="5"} 0)",
        "# TYPE velkor_poll_cycle_seconds gauge",
        R"(velkor_poll_cycle_seconds{port="COM9"} 0.412)",
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : want)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral("\nnot in\n") + text));
}

// Skipped, not failed, where the tool is missing, so the suite still runs on a machine without it.
void TestServeMetrics::promtoolAccepts() {
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus; scripts/setup-deps installs "
              "it)");
    // The readings mix a plain value, a failed sensor, a negative one and a large one, so that
    // each form of number reaches the parser.
    StationState up = station(1, true, true, {253, kBroken, -400, 8500});
    up.ok = 100;
    up.exception = 2;
    up.queued.ok = 5;
    up.queued.down = 1;
    up.lastPollUnixMs = 1'700'000'000'123;
    RoundTripHistogram h;
    h.add(BusOwner::Outcome::Ok, 42);
    // Every family, and one (the temperatures) with no samples at all.
    for (const QList<StationState>& stations :
         {QList{up, station(2, false, true, {1})}, QList{station(2, false, false)}}) {
        // Standard error is merged in so that complaints on either channel end up in the one
        // output checked below.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(p.waitForStarted());
        // The first pass has two stations and a cycle of 312 ms; the second has one station that
        // never answered and -1 in place of a cycle time.
        p.write(Metrics::render(QStringLiteral("/dev/ttyUSB0"), stations, {{1, h}, {2, h}},
                                stations.size() > 1 ? 312 : -1));
        // The tool reads standard input to its end; without closing the channel it would wait for
        // more until the time-out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QByteArray said = p.readAll();
        // Exit code 0 is not enough: the tool must also print nothing, so a mere remark about the
        // text fails the test and is shown.
        QVERIFY2(p.exitCode() == 0 && said.isEmpty(), said.constData());
    }
}

// The server asks for the states through a lambda that refers to the local list. The list is
// declared first and so outlives the server, and a later change to it shows in the next scrape.
void TestServeMetrics::scrape() {
    QList<StationState> stations{station(1, true, true, {253})};
    MetricsServer server(QStringLiteral("COM9"), [&] { return stations; });
    // Port 0 lets the system choose a free one, so parallel runs do not clash; the real number is
    // read back from serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    using O = BusOwner::Outcome;
    using Source = BusOwner::Source;
    // Only this poll may reach the histogram, so the count is 1 and the sum 0.03. If the client's
    // 700 ms were added too, they would be 2 and 0.73.
    server.exchanged(1, Source::Poll, O::Ok, 30);
    // A client's long read tells nothing of how fast the module answers polls.
    server.exchanged(1, Source::Client, O::Ok, 700);
    server.cycleEnded(250);

    QNetworkAccessManager net;
    // Server and client share this thread, so get() merely starts a request. Both sides make
    // progress while QTRY_VERIFY runs the event loop.
    const auto get = [&](const char* path) {
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(server.serverPort());
        url.setPath(QString::fromLatin1(path));
        return net.get(QNetworkRequest(url));
    };
    QNetworkReply* metrics = get("/metrics");
    QTRY_VERIFY(metrics->isFinished());
    QCOMPARE(metrics->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(metrics->header(QNetworkRequest::ContentTypeHeader).toString(),
             QString::fromLatin1(Metrics::kContentType));
    const QByteArray body = metrics->readAll();
    QVERIFY(
        body.contains(R"(velkor_temperature_celsius{port="COM9",station="1",channel="1"} 25.3)"));
    QVERIFY(body.contains(R"(velkor_round_trip_seconds_count{port="COM9",station="1"} 1)"));
    QVERIFY(body.contains(R"(velkor_round_trip_seconds_sum{port="COM9",station="1"} 0.03)"));
    QVERIFY(body.contains(R"(velkor_poll_cycle_seconds{port="COM9"} 0.25)"));
    // A scrape shows the states as they are now.
    stations[0].up = false;
    QNetworkReply* again = get("/metrics");
    QTRY_VERIFY(again->isFinished());
    QVERIFY(!again->readAll().contains("velkor_temperature_celsius{"));

    // The path must match exactly: neither the root nor something below /metrics is answered with
    // the metrics.
    for (const char* path : {"/", "/metrics/x", "/favicon.ico"}) {
        QNetworkReply* other = get(path);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    }
}

// A plain listener holds a port picked by the system, so the clash is certain and needs no fixed
// number. listen() must return false and leave a reason in errorString().
void TestServeMetrics::addressInUse() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    MetricsServer server(QStringLiteral("COM9"), [] { return QList<StationState>{}; });
    QVERIFY(!server.listen(QHostAddress::LocalHost, taken.serverPort()));
    QVERIFY2(server.errorString().contains(QLatin1String("in use"), Qt::CaseInsensitive),
             qPrintable(server.errorString()));
}

// A core application is enough: the event loop is needed for sockets and processes, but no display
// is.
QTEST_GUILESS_MAIN(TestServeMetrics)
#include "test_serve_metrics.moc"
