// One serial port: opened and configured through the port layer, written a
// frame at a time, and polled on a timer that its owner lends it. A received
// frame counts as complete once the line has been quiet for more than
// QuietTime; OnComm then tells the holders to take the bytes with GetData.
#pragma once

#include "echocanceller.h"
#include "portlayer.h"
#include "portline.h"
#include "timebase.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class cComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadBufSize = 1024;
    static constexpr int kDataBufSize = 20480;
    static constexpr int kMaxPortNumber = 100;

    cComm(PortLayer& sio, TimeBase& time, QObject* parent = nullptr);
    ~cComm() override;

    void InitObject(LentTimer* oFrmTimer);
    qint32 GetComPortList(QList<qint32>& outComPortList);
    // 0 opened, 1 the layer refused to open or configure, 2 already open,
    // 3 the bit rate has no baud code.
    qint32 OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity);
    // Who switches port n's RS-485 direction from its next open on (by
    // default the adapter). An open whose direction the device refuses
    // gives 1, and OpenNoDirection.
    void SetDirection(qint32 port, const LineDirection& direction);
    LineDirection Direction(qint32 port) const { return directions_.value(port); }
    bool OpenNoDirection() const { return OpenNoDirection_; }
    // The last OpenComm that gave 1 did so because the port's driver did not
    // return from the open in time (PortHung) and was given up on.
    bool OpenHung() const { return OpenHung_; }
    void CloseComm();
    // True when every byte went out. A device found gone is closed and
    // reported with OnLost, after OnSend.
    bool SendData(const QByteArray& arrData);
    QByteArray GetData();
    // Reads the port now, as a tick of the lent timer does: for a holder
    // that must notice a reply sooner than the timer ticks.
    void Poll() { oTimer_Timer(); }
    // Whether the open port tells of arriving bytes (OnArrival): a holder
    // then reads it when bytes come and when MsUntilDue says, instead of
    // looking on a fast timer.
    bool Notifies() const { return PortOpen_ && Notifies_; }
    // How many milliseconds from now a Poll may raise OnComm, or let go of a
    // held start of an echo, with no more bytes coming; 0 when one would
    // now, -1 when nothing waits on time.
    int MsUntilDue();
    // Drops what has arrived and not been taken, in the accumulator and in
    // the port: a reply carries no request id, so whatever waits on the line
    // before a request is sent can only be a late answer or noise.
    void ClearInput();
    // Whether the adapter of the open port sends back what it sends, as
    // learned on that port so far. Its echo never reaches the accumulator.
    EchoCanceller::Echo Echo() const { return echo_.echo(); }
    // Milliseconds that bytes take on the line at the settings OpenComm
    // stored; 0 when the rate is unknown.
    double WireMs(qsizetype bytes) const;
    // How long the adapter of port PortNo may hold received bytes back
    // (LowLatency::adapterLatencyMs): what a wait for a reply allows for it.
    int AdapterLatencyMs() const { return sio_.sio_latency(PortNo_); }
    // Whether port ComPort's bit rate is the port's to choose
    // (PortLayer::sio_ratesApply).
    bool RatesApply(qint32 ComPort) const { return sio_.sio_ratesApply(ComPort); }
    // Counts successful opens: tells a holder that the line was opened afresh.
    quint32 OpenCount() const { return OpenCount_; }

    // The tick count when bytes last came in (less the adapter's echo): a
    // holder that must know whether the line has been quiet since some moment.
    qint32 LastArrivalTick() const { return LastRecvTick; }

    qint32 DataLen() const { return DataLen_; }
    bool PortOpen() const { return PortOpen_; }

    // Line settings as last stored by OpenComm.
    qint32 PortNo() const { return PortNo_; }
    qint16 BaudCode() const { return BaudCode_; }
    qint16 ParityCode() const { return ParityCode_; }
    qint16 StopBitsCode() const { return StopBitsCode_; }
    // The same as a line; nothing while the rate has no baud code.
    std::optional<PortLine> Line() const;

signals:
    void OnComm();
    // Bytes have come in on the open port and wait to be read; raised only
    // where Notifies(). Nothing is read or taken here: the lent timer's
    // ticks go on as they would without it.
    void OnArrival();
    void OnSend(const QByteArray& SendBytes);
    // The open device went away (unplugged, or its far end hung up): the
    // port is closed already. Raised once per loss.
    void OnLost();
    // The adapter of port PortNo was found to echo what it sends; raised
    // once per port (again after the port was lost).
    void OnEcho();
    // Port PortNo was opened without the parity asked for, which its device
    // cannot carry (a pseudo-terminal has no parity bit); its far end reads
    // the same bytes. The parity codes keep what was asked. Raised once per
    // port.
    void OnParityDropped();

private:
    void lost();
    bool ApplyPortSettings();
    void oTimer_Timer();
    qint32 currentBaud();
    // Bytes read from the port, less the adapter's echo, into the accumulator.
    void store(const QByteArray& bytes);
    // Keeps what the canceller learned of the open port's adapter.
    void noteEcho();

    PortLayer& sio_;
    TimeBase& time_;

    QByteArray ReadBuf;
    qint32 LastRecvTick = 0;
    bool RecvIdle = true;
    qint32 QuietTime = 100;
    QByteArray DataBuf;
    qint32 DataLen_ = 0;
    bool PortOpen_ = false;
    bool Notifies_ = false;
    quint32 OpenCount_ = 0;
    bool OpenHung_ = false;
    bool OpenNoDirection_ = false;
    QHash<qint32, LineDirection> directions_;
    qint32 PortNo_ = 1;
    qint16 BaudCode_ = 12;
    qint16 ParityCode_ = 0;
    qint16 DataBitsCode = 3;
    qint16 StopBitsCode_ = 0;
    qint16 HwFlow = 0;
    qint16 SwFlow = 0;
    qint16 DtrState = 1;
    qint16 RtsState = 1;
    QPointer<LentTimer> oTimer; // lent by the owner; never created or deleted here
    EchoCanceller echo_;
    // What was learned of each port's adapter, kept while the program runs:
    // the scanner opens a port once per attempt.
    QHash<qint32, EchoCanceller::Echo> learned_;
    QHash<qint32, bool> echoTold_;
    QSet<qint32> parityTold_;
};
