// The status page's parts: the language a browser's Accept-Language picks,
// /api/status's JSON for stations up, down and not yet known, the connected
// clients of a real Modbus TCP listener, and the page and its JSON over
// HTTP beside /metrics, with nothing of it loaded from elsewhere.
#include "fakebus.h"
#include "metrics.h"
#include "modbustcpserver.h"
#include "statuspage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Tests the status page from its parts up to the whole: language choice and JSON are checked as
// plain functions on made-up input, then the roll of clients and the HTTP server are checked with
// real sockets on loopback. Time never comes from the system clock where a result depends on it; a
// fixed present is handed in, so ages can be compared exactly. What happens on the sockets is
// awaited with calls that keep the event loop running.
constexpr qint16 kBroken = ModuleRegisters::kErrorValue;
// The present, in milliseconds since 1970. Expected ages are distances from it: a last poll at
// kNow - 412 has to come out as 412.
constexpr qint64 kNow = 1'700'000'000'000;

// up and polled are set apart because a station that is not up may have answered earlier or never,
// and the JSON tells these cases apart. Temperatures left out are 0, which is a valid reading, not
// a missing one.
StationState station(int number, bool up, bool polled, int misses,
                     std::array<qint16, 8> tenths = {}) {
    StationState s;
    s.station = quint8(number);
    s.up = up;
    s.polled = polled;
    s.misses = misses;
    s.tenths = tenths;
    return s;
}

// Text that does not parse gives an empty object, so the comparisons that follow fail; the warning
// shows the text that caused it.
QJsonObject parsed(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("%s: %s", qPrintable(error.errorString()), json.constData());
    return doc.object();
}

// QJsonDocument takes only an array or an object at the top, hence the two branches. Qt writes an
// object's keys in sorted order, so expected texts must have theirs in alphabetical order,
// whatever order the page's code sets them in.
QByteArray compact(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

class TestServeStatus : public QObject {
    Q_OBJECT
private slots:
    void language_data();
    void language();
    void stations_data();
    void stations();
    void clientsComeAndGo();
    void servedBesideMetrics();
};

void TestServeStatus::language_data() {
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("english");
    QTest::newRow("English first") << QByteArray("en-US,en;q=0.9") << true;
    QTest::newRow("Chinese first") << QByteArray("zh-CN,zh;q=0.9,en;q=0.8") << false;
    // Only the part before the hyphen counts, so every zh variant is served the one Chinese page.
    QTest::newRow("Traditional Chinese is Chinese")
        << QByteArray("zh-TW,zh;q=0.9,en;q=0.8") << false;
    // 0.8 for English beats 0.5 for Chinese although Chinese is named first.
    QTest::newRow("by weight, not by order") << QByteArray("zh;q=0.5,en;q=0.8") << true;
    // German has the highest weight but no page, so it is passed over and English wins with 0.5
    // against 0.4.
    QTest::newRow("the first of the two after others")
        << QByteArray("de-DE,de,en;q=0.5,zh;q=0.4") << true;
    QTest::newRow("case and spaces") << QByteArray(" EN-gb ; q=1 , zh;q=0.2") << true;
    QTest::newRow("neither") << QByteArray("de-DE,fr;q=0.9") << false;
    // In HTTP a weight of 0 means not acceptable, so naming English this way must not select it.
    QTest::newRow("English refused") << QByteArray("en;q=0,de") << false;
    QTest::newRow("nothing sent") << QByteArray() << false;
    // A weight that is not a number must not count as full weight: zh, which has none and so
    // counts as 1, wins.
    QTest::newRow("a bad weight") << QByteArray("en;q=x,zh") << false;
}

void TestServeStatus::language() {
    QFETCH(QByteArray, accept);
    QFETCH(bool, english);
    // The table only tells English from not English, so a false row stands for the Chinese
    // default.
    QCOMPARE(StatusPage::language(accept) == StatusPage::Language::English, english);
}

void TestServeStatus::stations_data() {
    QTest::addColumn<StationState>("state");
    QTest::addColumn<QByteArray>("expected"); // the station's object, compact

    // Tenths become decimal text without a trailing zero: 253 gives 25.3, but 250 gives 25. The
    // broken sensors at indexes 2 and 7 become null and are listed in faults as channels 3 and 8,
    // counted from 1.
    StationState up = station(3, true, true, 0, {253, -5, kBroken, 250, 0, 1, 2, kBroken});
    up.lastPollUnixMs = kNow - 412;
    up.ok = 120;
    up.timeout = 1;
    up.crc = 2;
    up.exception = 3;
    const QByteArray upJson(
        R"({"celsius":["25.3","-0.5",null,"25","0","0.1","0.2",null],"faults":[3,8],)"
        R"("lastPollAgeMs":412,"requests":{"crc":2,"exception":3,"ok":120,"timeout":1},)"
        R"("state":"up","station":3})");
    QTest::newRow("up, two sensors broken") << up << upJson;
    // Differs from the row above in misses alone and expects the very same JSON.
    StationState missedOne = up;
    missedOne.misses = 1;
    QTest::newRow("up, one poll missed: still current") << missedOne << upJson;
    // Both a good value and a broken one are set, to show that neither gets out: all temperatures
    // are null and faults is empty, while the poll's age and the request counts are still
    // reported.
    StationState down = station(5, false, true, 2, {253, kBroken});
    down.lastPollUnixMs = kNow - 65'000;
    down.timeout = 7;
    QTest::newRow("down: its last values are not shown")
        << down
        << QByteArray(
               R"({"celsius":[null,null,null,null,null,null,null,null],"faults":[],)"
               R"("lastPollAgeMs":65000,"requests":{"crc":0,"exception":0,"ok":0,"timeout":7},)"
               R"("state":"down","station":5})");
    QTest::newRow("missed its first poll: not yet known")
        << station(9, false, false, 1)
        << QByteArray(
               R"({"celsius":[null,null,null,null,null,null,null,null],"faults":[],)"
               R"("lastPollAgeMs":null,"requests":{"crc":0,"exception":0,"ok":0,"timeout":0},)"
               R"("state":"waiting","station":9})");
    // Only the number of misses differs from the row above: 1 gives waiting, 4 gives down. These
    // rows do not fix the count at which the state changes.
    QTest::newRow("never answered, down")
        << station(9, false, false, 4)
        << QByteArray(
               R"({"celsius":[null,null,null,null,null,null,null,null],"faults":[],)"
               R"("lastPollAgeMs":null,"requests":{"crc":0,"exception":0,"ok":0,"timeout":0},)"
               R"("state":"down","station":9})");
}

void TestServeStatus::stations() {
    QFETCH(StationState, state);
    QFETCH(QByteArray, expected);
    StatusPage::Snapshot s;
    // Everything but the station is the same for each row, so the checks on name, port, mqtt and
    // clients simply repeat.
    s.name = QStringLiteral("hall1-com9");
    s.port = QStringLiteral("COM9");
    s.mqtt = StatusPage::Mqtt::Disconnected;
    s.stations = {state};
    s.clients = {{QStringLiteral("share"), QStringLiteral("127.0.0.1:50422"), kNow - 5100}};
    s.nowUnixMs = kNow;
    const QJsonObject json = parsed(StatusPage::json(s));
    QCOMPARE(json[u"name"].toString(), s.name);
    QCOMPARE(json[u"port"].toString(), s.port);
    QCOMPARE(json[u"mqtt"].toString(), QStringLiteral("disconnected"));
    QCOMPARE(compact(json[u"stations"].toArray().first()), expected);
    QCOMPARE(compact(json[u"clients"]),
             QByteArray(R"([{"connectedMs":5100,"peer":"127.0.0.1:50422","server":"share"}])"));
}

void TestServeStatus::clientsComeAndGo() {
    FakeBus bus;
    ModbusTcpServer server(bus.gate);
    // Port 0 lets the system choose a free one; serverPort() tells which.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ClientRoll roll;
    qint64 now = kNow;
    // The clock reads now by reference, so adding to now below moves the roll's time without any
    // waiting.
    roll.setWallClock([&] { return now; });
    roll.watch(server, QStringLiteral("modbus-tcp"));

    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(first.waitForConnected());
    // waitForConnected() speaks only for the client's end. The roll must have the first client
    // before the clock moves on, or it could be entered with the later time.
    QTRY_COMPARE(roll.clients().size(), 1);
    now += 1000;
    second.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(second.waitForConnected());
    QTRY_COMPARE(roll.clients().size(), 2);
    // A client's local port is the peer port the server sees, which makes it possible to tell the
    // two sockets apart.
    const auto peer = [](const QTcpSocket& s) {
        return QStringLiteral("127.0.0.1:%1").arg(s.localPort());
    };
    // The roll is expected in order of arrival, each client with the time at which it came.
    QCOMPARE(roll.clients()[0].peer, peer(first));
    QCOMPARE(roll.clients()[0].server, QStringLiteral("modbus-tcp"));
    QCOMPARE(roll.clients()[0].sinceUnixMs, kNow);
    QCOMPARE(roll.clients()[1].peer, peer(second));
    QCOMPARE(roll.clients()[1].sinceUnixMs, kNow + 1000);

    // The first goes: the second stays listed.
    first.disconnectFromHost();
    QTRY_COMPARE(roll.clients().size(), 1);
    QCOMPARE(roll.clients()[0].peer, peer(second));
}

void TestServeStatus::servedBesideMetrics() {
    // With no stations at all, /metrics still has to answer 200 further down.
    MetricsServer server(QStringLiteral("COM9"), [] { return QList<StationState>{}; });
    int asked = 0;
    server.setStatus([&] {
        ++asked;
        return QByteArray(R"({"name":"n"})");
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    QNetworkAccessManager net;
    // Waits for the answer before returning, so callers can read status, headers and body at once.
    // The caller owns the reply and has to let go of it before net is destroyed, as a manager
    // deletes the replies it still has.
    const auto get = [&](const char* path, const QByteArray& language = "en") {
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setPort(server.serverPort());
        url.setPath(QString::fromLatin1(path));
        QNetworkRequest request(url);
        request.setRawHeader("Accept-Language", language);
        std::unique_ptr<QNetworkReply> reply(net.get(request));
        // After ten seconds the unfinished reply is returned all the same; it has no status code,
        // so the caller's comparison with 200 or 404 fails.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            qWarning("GET %s: no answer", path);
        return reply;
    };

    // The page in the browser's language, Chinese by default. (Qt's own
    // client sends "en-US,*" when told nothing: every request says.)
    for (const auto& [language, lang, title] :
         {std::tuple{QByteArray("en-US,en;q=0.9"), "<html lang=\"en\">", "Velkor bus status"},
          {QByteArray("zh-CN,zh;q=0.9"), "<html lang=\"zh-CN\">", "Velkor 总线状态"},
          {QByteArray("de-DE,*"), "<html lang=\"zh-CN\">", "Velkor 总线状态"}}) {
        const auto page = get("/", language);
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(page->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/html; charset=utf-8"));
        QCOMPARE(page->rawHeader("Content-Security-Policy"),
                 QByteArray(StatusPage::kContentSecurityPolicy));
        // Reading empties the reply, so the text is kept for the several checks below.
        const QString html = QString::fromUtf8(page->readAll());
        // The lang attribute is what shows the choice made, as the titles are present whichever
        // language is picked.
        QVERIFY2(html.contains(QLatin1String(lang)), language.constData());
        // Both languages' words are in the page; the script takes its own.
        QVERIFY(html.contains(QString::fromUtf8(title)));
        // Nothing comes from elsewhere: every src and href is data: or none.
        static const QRegularExpression reference(
            QStringLiteral(R"re((src|href)\s*=\s*"(?!data:))re"));
        // Stricter than the same host: a href of "/style.css" would match and fail too. On failure
        // the offending attribute is printed.
        QVERIFY2(!reference.match(html).hasMatch(), qPrintable(reference.match(html).captured()));
        // Style sheets can load things without src or href, which the pattern above would miss.
        QVERIFY(!html.contains(QLatin1String("url(")));
        QVERIFY(!html.contains(QLatin1String("@import")));
    }

    const auto status = get("/api/status");
    QCOMPARE(status->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(status->header(QNetworkRequest::ContentTypeHeader).toString(),
             QStringLiteral("application/json"));
    // Without no-store a browser or proxy could answer a later request with an old state.
    QCOMPARE(status->rawHeader("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(status->readAll(), QByteArray(R"({"name":"n"})"));
    // Three page loads came before this, so the count of 1 also shows that serving the page does
    // not ask for the status.
    QCOMPARE(asked, 1);
    // /metrics is still there, and nothing else is.
    QCOMPARE(get("/metrics")->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Paths are matched whole: one that merely begins with /api/status is not found.
    QCOMPARE(get("/api/status/x")->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
             404);
    QCOMPARE(get("/index.html")->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

// A QCoreApplication is enough: the sockets need its event loop, but nothing here needs a display.
QTEST_GUILESS_MAIN(TestServeStatus)
#include "test_serve_status.moc"
