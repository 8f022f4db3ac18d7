// Finds the port and bit rate at which a module answers. The owner lends a
// connection, a timer and a probe frame; the scanner walks ports 1 to 16 and,
// on each, its rate list (one attempt where the port's rates do not apply:
// cComm::RatesApply): open, write the probe, wait, close. The first bytes
// that come back answer the attempt. Every attempt and the end of the scan are
// told through the events; the scanner shows nothing itself.
//
// It is a state machine on the ticks of the lent timer and the connection's
// OnComm. It owns neither: it binds to them in InitComm and lets go in Unbind
// (or when it is destroyed). One scanner serves one scan.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

class cComm;
class LentTimer;
class TimeBase;

class cAutoComm : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 kLastPort = 16;

    // events: where "let the waiting GUI events run once" goes.
    explicit cAutoComm(TimeBase& events, QObject* parent = nullptr);
    ~cAutoComm() override;

    void InitComm(cComm& oFrmComm, LentTimer& oFrmTimer, const QByteArray& arrSendBuff);
    void StartAutoDetect();
    // Lets go of the connection and the timer: no event of theirs reaches the
    // scanner any more, and it touches neither again. A released scanner
    // stops where it is, also inside its own tick.
    void Unbind();

    qint32 ComPort() const { return ScanPort; }
    // The rate of the current attempt; 0 before the first attempt on a port
    // and after the ports ran out.
    qint32 Baudrate() const;

    // The frame codec, offered as members.
    void GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH) const;
    bool CheckCRC(const QByteArray& Data, qint16 Nums) const;
    QString GetHEXString(const QByteArray& bData) const;
    std::optional<QByteArray> GetByteArrForHexString(QStringView inHexString,
                                                     QStringView Delimiter) const;

    // How long an attempt at rate waits for its answer after writing a probe
    // of probeLength bytes (Probe::scannerWaitMs).
    static qint32 WaitFor(qint32 rate, qsizetype probeLength);

signals:
    // An attempt was answered. isContinue is false on entry; set it to go on.
    void RecvData(QByteArray& outData, bool& isContinue);
    void StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    // The scan is over; the last event of a scanner.
    void AllOK();

private:
    void oComm_OnComm();
    void oComm_OnSend(const QByteArray& SendBytes);
    void oTimer_Timer();
    void nextAttempt();
    void waitRanOut();
    void takeAnswer();
    void rearm(int ms);
    // How long the current attempt waits for its answer.
    qint32 attemptWait() const;
    // Lets the waiting GUI events run; false when that released the scanner.
    bool letEventsRun();

    TimeBase& events_;

    qint32 DetectState = 0;
    QList<qint32> BaudList;
    qint32 ScanPort = 0;
    qint32 BaudIndex = -1;
    // The port's rates do not apply: its one attempt is the current one.
    bool OneAttempt = false;
    QByteArray ProbeBytes;
    QByteArray ReplyBytes;
    bool ContinueFlag = false;
    QPointer<cComm> oComm;
    QPointer<LentTimer> oTimer;

    // What the connection held right after the probe went out, and whether the
    // attempt's wait was already extended for an answer on its way.
    qint32 DataLenAtProbe = 0;
    bool WaitExtended = false;
};
