// Where SimServer's requests come from and its replies go to, and the line
// settings the other end set: the pseudo-terminal (PtyTransport, here) or a
// network client (NetTransport).
#pragma once

#include "modulebus.h"

#include <QByteArray>
#include <QObject>

class PtyPort;
class QSocketNotifier;

class SimTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The bytes that arrived since the last call, in order.
    virtual QByteArray take() = 0;
    // Hands bytes to the other end; returns how many it took, fewer when it
    // is full for now. With nobody at the other end all are taken and lost,
    // as on a line nobody listens to.
    virtual qsizetype put(const QByteArray& bytes) = 0;
    // The line as the modules hear it, at the moment of asking.
    virtual HeardLine line() const = 0;

signals:
    void readable(); // take() has bytes
    // Another end took over: what was due to the old one is no longer.
    void peerChanged();
    // For the verbose log.
    void note(const QString& text);
};

// The master side of the pseudo-terminal; the console opens the slave.
class PtyTransport : public SimTransport {
    Q_OBJECT
public:
    explicit PtyTransport(PtyPort& pty, QObject* parent = nullptr);

    QByteArray take() override;
    qsizetype put(const QByteArray& bytes) override;
    HeardLine line() const override;

private:
    PtyPort& pty_;
    QSocketNotifier* notifier_;
};
