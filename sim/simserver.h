// Serves the module engine on a pseudo-terminal: gathers requests from the
// master side, answers those heard with matching line settings, and sends
// the replies at the pace of the line.
#pragma once

#include "moduleengine.h"
#include "requestframer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>

class PtyPort;
class QSocketNotifier;
class QTextStream;

struct ServeOptions {
    int replyDelayMs = 0; // turnaround before the first reply byte
    bool pacing = true;   // one byte per character time, as on a real line
    bool verbose = false; // each request and reply on stderr
};

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(ModuleEngine& engine, PtyPort& pty, const ServeOptions& options,
              QObject* parent = nullptr);
    ~SimServer() override;

private:
    void onReadable();
    void handle(const QByteArray& request, qint64 nowMs);
    void queueReply(const QByteArray& reply, const LineSettings& line);
    void sendDue();
    void log(const QString& text) const;

    ModuleEngine& engine_;
    PtyPort& pty_;
    ServeOptions options_;
    RequestFramer framer_;
    QElapsedTimer clock_;
    QSocketNotifier* notifier_;
    QTimer pacer_;

    struct OutByte {
        char byte;
        qint64 dueNs; // on clock_
    };
    std::deque<OutByte> out_;
};
