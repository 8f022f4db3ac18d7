// 查找站点 / velkor-cli scan --stations: which stations answer on a bus, at
// the line settings the port has now. Each station is asked for the five
// registers from 0; a station that answers is then asked for its random ID
// and line settings. Several modules share the bus, so nothing is asked at
// station 0, where they would all answer at once.
//
// A module slower to turn round than the scan allows answers while a later
// station is being asked. The client drops that reply as late, since it
// names another station; the scan takes it all the same for the station it
// names, when it is a whole reply to that station's probe, and notes how late
// it came.
#pragma once

#include "modbusclient.h"
#include "probe.h"

#include <QByteArray>
#include <QHash>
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
    // Milliseconds from its probe's write to its reply's first byte.
    int answeredAfterMs = -1;
    // It answered later than the turnaround allowed: found by its late reply,
    // or within a longer wait than the others had. turnaroundNeededMs is what
    // a scan must allow to find it in its own wait.
    bool slow = false;
    int turnaroundNeededMs = 0;
};

class BusScan : public QObject {
    Q_OBJECT
public:
    // The last probe waits at least this long for its reply to start, so
    // that a slow module's reply to one of the last probes still comes
    // while the scan listens.
    static constexpr int kLastProbeWaitMs = 200;

    // Each request carries its own time-out, retries and late-reply wait,
    // and asks the client to look at the line every 2 ms: a station's wait
    // is tens of milliseconds, and its reply is noticed that soon whatever
    // the owner's poll timer ticks at. The client's own settings and the
    // owner's timer are left alone.
    explicit BusScan(ModbusClient& client, QObject* parent = nullptr);

    // The turnaround allowed (default Probe::kTurnaroundMs), and the time the
    // adapter holds received bytes back (a USB latency timer; default 0).
    void setTurnaround(int ms) { turnaroundMs_ = ms; }
    int turnaround() const { return turnaroundMs_; }
    void setAdapterLatency(int ms) { latencyMs_ = ms; }

    // Asks the stations (1 to 247 each) in turn; found for each that
    // answers, progress after each, then finished once (also when cancelled).
    void start(const QList<int>& stations, qint32 rate, int bitsPerByte);
    static QList<int> range(int first, int last);
    // A wait of ms for every request instead of the computed one
    // (Probe::replyWaitMs, and Probe::replyStartMs for a probe); 0: computed.
    void setFixedWait(int ms) { fixedWaitMs_ = ms; }
    int fixedWait() const { return fixedWaitMs_; }
    // Stops after the request under way; finished(true) follows.
    void cancel();
    bool busy() const { return busy_; }
    const QList<FoundStation>& found() const { return found_; }

signals:
    void progress(int done, int total);
    void stationFound(const FoundStation& station);
    // A garbled reply at a station: two modules may share its address. Whole
    // replies of other stations that came late are not garbled.
    void garbled(int station);
    void finished(bool cancelled);

private:
    // How soon a reply must be noticed after its last byte.
    static constexpr int kPollMs = 2;

    // The request's time-out (the computed wait, allowing turnaroundMs, or
    // the fixed one), retries and late-reply wait, and the fast look at the
    // line.
    void ask(ModbusRequest request, int retries, int lateReplyWaitMs, int turnaroundMs);
    // The details of a station found, or the next probe.
    void proceed();
    void next();
    void onFinished(const ModbusResult& result);
    void finish(bool cancelled);

    void onSent(const QByteArray& frame);
    void onReceived(const QByteArray& bytes);
    void onLate(const QByteArray& bytes);
    // Takes bytes that are whole replies to probes, one after another, for
    // the stations they name; false, crediting none, when they are not.
    bool creditWholeReplies(const QByteArray& bytes, qint32 firstByteTick);
    // Credits station with the reply to its probe whose first byte came at tick.
    void credit(const QByteArray& reply, qint32 firstByteTick);
    FoundStation station(const QByteArray& reply, int answeredAfterMs) const;
    // The turnaround that a reply answeredAfterMs after its probe's write
    // shows, beyond the probe's own time on the line and the adapter's.
    int turnaroundShown(int answeredAfterMs) const;

    ModbusClient& client_;
    QList<int> stations_;
    int index_ = -1;
    int station_ = 0;
    qint32 rate_ = 9600;
    int bitsPerByte_ = 10;
    int fixedWaitMs_ = 0;
    int turnaroundMs_ = Probe::kTurnaroundMs;
    int latencyMs_ = 0;
    bool busy_ = false;
    bool cancelled_ = false;
    bool askingDetails_ = false;
    FoundStation current_;
    QList<FoundStation> found_;
    // Stations that answered, waiting to be asked their details.
    QList<FoundStation> pending_;
    // When each station was probed (the tick of the write).
    QHash<int, qint32> askedAt_;
    // The bytes the client took for the exchange under way, and when the
    // first of them came: what a late or garbled reply was.
    QByteArray taken_;
    qint32 takenTick_ = 0;
};
