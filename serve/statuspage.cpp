/*
 * Builds what the status page needs: its HTML in the browser's language and the JSON it reads.
 * json() works from a Snapshot alone and reads no clock, so the ages in one answer are all
 * reckoned from the same nowUnixMs. ClientRoll is the part that keeps state: the front ends'
 * connect and disconnect signals add to and take from its list, whose entries have the type a
 * Snapshot carries.
 */
#include "statuspage.h"

#include "frontend.h"
#include "readings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace StatusPage {

namespace {

// Current readings win over down, so a station is called down or waiting only when it has nothing
// current to show.
QString stateOf(const StationState& s) {
    if (Readings::current(s))
        return QStringLiteral("up");
    return BusOwner::down(s) ? QStringLiteral("down") : QStringLiteral("waiting");
}

QString mqttText(Mqtt mqtt) {
    switch (mqtt) {
    case Mqtt::Connected:
        return QStringLiteral("connected");
    case Mqtt::Disconnected:
        return QStringLiteral("disconnected");
    case Mqtt::Off:
        break;
    }
    return QStringLiteral("off");
}

QJsonObject station(const StationState& s, qint64 nowUnixMs) {
    QJsonArray celsius;
    QJsonArray faults;
    const bool current = Readings::current(s);
    // celsius gets one entry per channel, null included, so that its position tells the channel.
    // faults holds numbers from 1 instead: a broken sensor at index 1 gives null in celsius[1] and
    // a 2 in faults. Without current readings celsius is all null and faults is empty, as old
    // values say nothing about the sensors now.
    for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch) {
        const bool fault = current && Readings::fault(s.tenths[size_t(ch)]);
        if (fault)
            faults.append(ch + 1);
        celsius.append(current && !fault
                           ? QJsonValue(QString::fromUtf8(Readings::celsius(s.tenths[size_t(ch)])))
                           : QJsonValue(QJsonValue::Null));
    }
    // A lastPollUnixMs of 0 stands for no poll yet and gives null, not an age counted from 1970.
    // The age is held at 0 or more because the wall clock may be set back between the poll and the
    // snapshot.
    return QJsonObject{
        {QStringLiteral("station"), int(s.station)},
        {QStringLiteral("state"), stateOf(s)},
        {QStringLiteral("lastPollAgeMs"),
         s.lastPollUnixMs > 0 ? QJsonValue(qMax<qint64>(0, nowUnixMs - s.lastPollUnixMs))
                              : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("celsius"), celsius},
        {QStringLiteral("faults"), faults},
        {QStringLiteral("requests"),
         QJsonObject{{QStringLiteral("ok"), qint64(s.ok)},
                     {QStringLiteral("timeout"), qint64(s.timeout)},
                     {QStringLiteral("crc"), qint64(s.crc)},
                     {QStringLiteral("exception"), qint64(s.exception)}}},
    };
}

} // namespace

// Picks by weight, then by order: "fr,en;q=0.8,zh;q=0.9" drops fr, sorts zh before en and gives
// Chinese. An empty header leaves no range and gives Chinese too.
Language language(const QByteArray& acceptLanguage) {
    // Each item is a language range and its weight: "zh-CN;q=0.8". Ranges
    // of equal weight keep the order they were sent in.
    struct Range {
        QByteArray primary;
        double q = 1;
    };
    QList<Range> ranges;
    for (const QByteArray& item : acceptLanguage.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        Range r;
        // Only the part before the first hyphen counts, so "zh-CN" and "zh-TW" are both "zh".
        r.primary = parts.first().trimmed().toLower().split('-').first();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed();
            if (p.startsWith("q=")) {
                bool ok = false;
                // A weight that is no number counts as 0, and a range of weight 0 is left out
                // below: by HTTP's rules q=0 means not acceptable.
                r.q = p.mid(2).toDouble(&ok);
                if (!ok)
                    r.q = 0;
            }
        }
        if (r.q > 0 && (r.primary == "zh" || r.primary == "en"))
            ranges.append(r);
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range& a, const Range& b) { return a.q > b.q; });
    return !ranges.isEmpty() && ranges.first().primary == "en" ? Language::English
                                                               : Language::Chinese;
}

QByteArray html(Language language) {
    // The page is a Qt resource built into the program; if it cannot be opened the result is
    // empty.
    QFile page(QStringLiteral(":/velkor/statuspage.html"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    return page.readAll().replace("{{lang}}", language == Language::English ? "en" : "zh-CN");
}

QByteArray json(const Snapshot& snapshot) {
    QJsonArray stations;
    for (const StationState& s : snapshot.stations)
        stations.append(station(s, snapshot.nowUnixMs));
    QJsonArray clients;
    for (const Client& c : snapshot.clients)
        clients.append(QJsonObject{
            {QStringLiteral("server"), c.server},
            {QStringLiteral("peer"), c.peer},
            {QStringLiteral("connectedMs"), qMax<qint64>(0, snapshot.nowUnixMs - c.sinceUnixMs)},
        });
    const QJsonObject status{
        {QStringLiteral("name"), snapshot.name},
        {QStringLiteral("port"), snapshot.port},
        {QStringLiteral("mqtt"), mqttText(snapshot.mqtt)},
        {QStringLiteral("stations"), stations},
        {QStringLiteral("clients"), clients},
    };
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

} // namespace StatusPage

ClientRoll::ClientRoll(QObject* parent)
    : QObject(parent), wallClock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// kind is captured by value because the slots run long after this call. With this as the context
// object, the connections end when the roll is destroyed.
void ClientRoll::watch(FrontEnd& server, const QString& kind) {
    connect(&server, &FrontEnd::clientConnected, this, [this, kind](const QString& peer) {
        clients_.append({kind, peer, wallClock_()});
    });
    connect(&server, &FrontEnd::clientDisconnected, this, [this, kind](const QString& peer) {
        // Both kind and peer must match: one remote address and port can be connected to two
        // servers at once, on different local ports.
        clients_.removeIf(
            [&](const StatusPage::Client& c) { return c.server == kind && c.peer == peer; });
    });
}
