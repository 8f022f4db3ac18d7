// Serves the bus of modules on a transport (the pseudo-terminal or a network
// client): gathers requests, hands them to the bus with the line settings
// the other end set, and sends what the bus answers at the pace of the line,
// one reply after the other.
#pragma once

#include "modulebus.h"
#include "requestframer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>

class SimTransport;

struct ServeOptions {
    int replyDelayMs = 0; // turnaround before the first reply byte
    bool pacing = true;   // one byte per character time, as on a real line
    bool verbose = false; // each request and reply on stderr
};

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(ModuleBus& bus, SimTransport& transport, const ServeOptions& options,
              QObject* parent = nullptr);
    ~SimServer() override;

private:
    void onReadable();
    void handle(const QByteArray& request, qint64 nowMs);
    void queueReply(const ReplyFaults::Outgoing& out, const LineSettings& line);
    void sendDue();
    void forgetPeer();
    void log(const QString& text) const;

    ModuleBus& bus_;
    SimTransport& transport_;
    ServeOptions options_;
    RequestFramer framer_;
    QElapsedTimer clock_;
    QTimer pacer_;

    struct OutByte {
        char byte;
        qint64 dueNs; // on clock_
    };
    std::deque<OutByte> out_;
    qint64 blockedSinceNs_ = -1; // on clock_, while the transport takes no more bytes
};
