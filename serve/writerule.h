// Who may write to the modules through the network front ends: clients whose
// address lies in one of the writers' subnets, loopback alone unless told
// otherwise, and nobody at all when read-only. Reads are open to every
// client that can connect: a write changes a module's configuration for
// every user of the bus, a read changes nothing.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class WriteRule {
public:
    using Subnet = QPair<QHostAddress, int>;

    // 127.0.0.0/8 and ::1: programs on this machine.
    static QList<Subnet> loopback();
    // "10.1.0.0/16,192.168.5.7,::1" (an address alone is a subnet of one);
    // nothing, with the piece that is none in bad, on any fault.
    static std::optional<QList<Subnet>> parse(const QString& text, QString* bad = nullptr);

    void setWriters(const QList<Subnet>& subnets) { writers_ = subnets; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }

    bool allows(const QHostAddress& peer) const;

private:
    QList<Subnet> writers_ = loopback();
    bool readOnly_ = false;
};
