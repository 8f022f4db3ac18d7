// The console's side of a scan: it holds the scanner oAC, starts a scan on
// the window's connection and Timer1, turns the scanner's events into monitor
// lines, and says what was found. The window wires it to its widgets.
//
// The scanner ends an attempt on any bytes; only a whole reply to the probe,
// come in during that attempt, is a module found. Anything else (an
// adapter's glitch byte, a reply at another rate come late and garbled)
// lets the scan go on.
#pragma once

#include "cautocomm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class cComm;
class LentTimer;
class TimeBase;

class AutoDetection : public QObject {
    Q_OBJECT
public:
    // Puts an idle scanner into oAC, as the window does right before it
    // creates its connection.
    explicit AutoDetection(TimeBase& events, QObject* parent = nullptr);
    ~AutoDetection() override;

    // The probe: function 03 to station 0, five registers from 0x0000.
    static QByteArray ProbeFrame();
    // Whether bytes, as received during one attempt, hold a whole normal
    // reply to the probe, after at most ModbusRequest::kMaxStrayBytes stray
    // bytes.
    static bool AnswersProbe(const QByteArray& bytes);

    // A new scanner in oAC (the old one released) runs a scan on comm and
    // timer1. The window has cleared its boxes, disabled the scan button and
    // set PendingCmd to -1 before.
    void StartScan(cComm& comm, LentTimer& timer1);
    // Releases oAC (at the end of a scan, and when the window closes).
    void ReleaseScanner();

    cAutoComm* oAC() const { return oAC_; }
    // From the start of a scan until its end (or its scanner is released).
    bool Scanning() const { return scanning_; }

signals:
    void monitor(const QString& entry);
    // A module answered at port and rate: the window selects them.
    void answered(int port, int rate);
    // The scan is over and oAC released.
    void finished();

private:
    cAutoComm* newScanner();
    void oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void oAC_RecvData(QByteArray& outData, bool& isContinue);
    void oAC_AllOK();

    TimeBase& events_;
    QPointer<cAutoComm> oAC_;
    QPointer<cComm> comm_;
    bool scanning_ = false;
    // What the connection held when the current attempt began: bytes of
    // before (a late reply to another rate, the console's last reply) that
    // the scanner's answer carries in front of this attempt's.
    qint32 attemptStart_ = 0;
    // The current attempt's bytes were no module's reply.
    bool notAReply_ = false;
};
