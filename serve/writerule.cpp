/*
 * Builds a list of subnets from text and tests a peer's address against such a list. One bad piece
 * rejects the whole text, and read-only outranks the list, loopback included.
 */
#include "writerule.h"

QList<WriteRule::Subnet> WriteRule::loopback() {
    return {{QHostAddress(QHostAddress::LocalHost), 8},
            {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
}

std::optional<QList<WriteRule::Subnet>> WriteRule::parse(const QString& text, QString* bad) {
    QList<Subnet> subnets;
    for (const QString& raw : text.split(u',')) {
        const QString piece = raw.trimmed();
        Subnet s = QHostAddress::parseSubnet(piece);
        if (s.first.isNull() && !piece.contains(u'/'))
            s = QHostAddress::parseSubnet(
                piece + (piece.contains(u':') ? QStringLiteral("/128") : QStringLiteral("/32")));
        // An empty piece is a fault too, so empty text and a trailing comma both fail: "::1,"
        // stops at its second piece and leaves bad empty.
        if (piece.isEmpty() || s.first.isNull()) {
            if (bad)
                *bad = piece;
            return std::nullopt;
        }
        subnets.append(s);
    }
    return subnets;
}

bool WriteRule::allows(const QHostAddress& peer) const {
    if (readOnly_)
        return false;
    // A server listening on every address takes IPv4 clients on its IPv6
    // socket too, as ::ffff:a.b.c.d: they are matched as the IPv4 address.
    QHostAddress address = peer;
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ip4);
    // With no writers the loop never runs and the peer is refused.
    for (const Subnet& s : writers_) {
        if (address.isInSubnet(s))
            return true;
    }
    return false;
}
