// 查找站点 / velkor-cli scan --stations: which stations answer on a bus, at
// the line settings the port has now. Each station is asked for the five
// registers from 0; a station that answers is then asked for its random ID
// and line settings. Several modules share the bus, so nothing is asked at
// station 0, where they would all answer at once.
#pragma once

#include "modbusclient.h"

#include <QList>
#include <QObject>

struct FoundStation {
    quint8 station = 0;
    quint16 stationRegister = 0; // what the module holds as its own address
    quint16 randomId = 0;
    quint16 baudIndex = 0;
    quint16 stopBits = 0;     // register codes: 0 = 1, 1 = 1.5, 2 = 2
    quint16 parity = 0;       // 0 none, 1 odd, 2 even
    bool detailsRead = false; // the ID and line settings came as well
};

class BusScan : public QObject {
    Q_OBJECT
public:
    // How long a module may take to turn round, from the request's last
    // byte to its reply's first: a station silent longer is taken for none.
    static constexpr int kTurnaroundMs = 20;
    // Beyond the turnaround and the reply's first character: the clock's
    // tick and the scheduler's.
    static constexpr int kProbeSlackMs = 1;

    // The client's time-out and retries are set for each request and left
    // as the scan found them when it ends.
    explicit BusScan(ModbusClient& client, QObject* parent = nullptr);

    // How long to wait for the reply to request at rate, with bitsPerByte
    // on the line (start, data, parity and stop bits): the request and its
    // reply on the wire twice over, plus the turnaround. For the questions
    // asked of a station that answered.
    static int waitMs(const ModbusRequest& request, qint32 rate, int bitsPerByte);
    // How long after a probe has left the adapter its reply must start: the
    // turnaround, the adapter's latency and the slack. The client waits one
    // character longer for the reply's first byte; once a reply has started,
    // the rest is waited for at the line's pace.
    static int replyStartMs(int turnaroundMs, int latencyMs);

    // The turnaround allowed (default kTurnaroundMs), and the time the
    // adapter holds received bytes back (a USB latency timer; default 0).
    void setTurnaround(int ms) { turnaroundMs_ = ms; }
    void setAdapterLatency(int ms) { latencyMs_ = ms; }

    // Asks the stations (1 to 247 each) in turn; found for each that
    // answers, progress after each, then finished once (also when cancelled).
    void start(const QList<int>& stations, qint32 rate, int bitsPerByte);
    static QList<int> range(int first, int last);
    // A wait of ms for every request instead of the computed one; 0: computed.
    void setFixedWait(int ms) { fixedWaitMs_ = ms; }
    // Stops after the request under way; finished(true) follows.
    void cancel();
    bool busy() const { return busy_; }
    const QList<FoundStation>& found() const { return found_; }

signals:
    void progress(int done, int total);
    void stationFound(const FoundStation& station);
    // A garbled reply at a station: two modules may share its address.
    void garbled(int station);
    void finished(bool cancelled);

private:
    void next();
    void onFinished(const ModbusResult& result);
    void finish(bool cancelled);

    ModbusClient& client_;
    int savedTimeout_ = 0;
    int savedRetries_ = 0;
    int savedLateWait_ = -1;
    QList<int> stations_;
    int index_ = -1;
    int station_ = 0;
    qint32 rate_ = 9600;
    int bitsPerByte_ = 10;
    int fixedWaitMs_ = 0;
    int turnaroundMs_ = kTurnaroundMs;
    int latencyMs_ = 0;
    bool busy_ = false;
    bool cancelled_ = false;
    bool askingDetails_ = false;
    FoundStation current_;
    QList<FoundStation> found_;
};
