#include "cautocomm.h"

#include "ccomm.h"
#include "framecodec.h"
#include "probe.h"
#include "timebase.h"

namespace {

// The probe rates, in the order they are tried. The connection has no line
// code for 56000, so an attempt there never opens and ends the port: 57600 and
// 115200 are never reached.
constexpr auto kRateListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

// The one attempt at a port whose rates do not apply (a Modbus TCP
// gateway's bus runs at its own) is made, and reported, at the module's
// factory rate.
constexpr qint32 kRatelessRate = 9600;

constexpr int kStartMs = 300; // first tick after StartAutoDetect
constexpr int kBetweenAttemptsMs = 10;
constexpr int kAnswerPendingMs = 300; // from a completion to taking the answer

} // namespace

cAutoComm::cAutoComm(TimeBase& events, QObject* parent) : QObject(parent), events_(events) {
    const QStringList pieces = QString::fromLatin1(kRateListText).split(u',');
    for (const QString& piece : pieces)
        BaudList.append(piece.toInt());
}

cAutoComm::~cAutoComm() {
    Unbind();
}

void cAutoComm::InitComm(cComm& oFrmComm, LentTimer& oFrmTimer, const QByteArray& arrSendBuff) {
    Unbind();
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kStartMs);
    oComm = &oFrmComm;
    connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);
    connect(oComm, &cComm::OnSend, this, &cAutoComm::oComm_OnSend);
    oTimer = &oFrmTimer;
    connect(oTimer, &LentTimer::Timer, this, &cAutoComm::oTimer_Timer);
    ProbeBytes = arrSendBuff;
    ProbeBytes.detach(); // the scanner's own copy
    DetectState = 0;
    ScanPort = 0;
    BaudIndex = -1;
    OneAttempt = false;
}

void cAutoComm::StartAutoDetect() {
    DetectState = 1;
    ScanPort = 0;
    BaudIndex = -1;
    OneAttempt = false;
    if (oTimer)
        oTimer->setEnabled(true);
}

void cAutoComm::Unbind() {
    if (oComm)
        disconnect(oComm, nullptr, this, nullptr);
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oComm = nullptr;
    oTimer = nullptr;
}

qint32 cAutoComm::Baudrate() const {
    return BaudIndex >= 0 && BaudIndex < BaudList.size() ? BaudList[BaudIndex] : 0;
}

void cAutoComm::GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH) const {
    FrameCodec::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const QByteArray& Data, qint16 Nums) const {
    return FrameCodec::CheckCRC(Data, Nums);
}

QString cAutoComm::GetHEXString(const QByteArray& bData) const {
    return FrameCodec::GetHEXString(bData);
}

std::optional<QByteArray> cAutoComm::GetByteArrForHexString(QStringView inHexString,
                                                            QStringView Delimiter) const {
    return FrameCodec::GetByteArrForHexString(inHexString, Delimiter);
}

qint32 cAutoComm::WaitFor(qint32 rate, qsizetype probeLength) {
    return Probe::scannerWaitMs(rate, probeLength);
}

qint32 cAutoComm::attemptWait() const {
    // Behind a gateway the bus may run at the slowest rate: its wait.
    return WaitFor(OneAttempt ? BaudList.constFirst() : Baudrate(), ProbeBytes.size());
}

void cAutoComm::rearm(int ms) {
    if (!oTimer)
        return;
    oTimer->setEnabled(false);
    oTimer->setInterval(ms);
    oTimer->setEnabled(true);
}

bool cAutoComm::letEventsRun() {
    events_.processPendingEvents();
    // The owner may have released the scanner from inside (its window closed).
    return oComm && oTimer;
}

void cAutoComm::oComm_OnComm() {
    // A frame completed before the first attempt began belongs to no attempt
    // (the console's last reply, say): its bytes stay in the connection and go
    // with the next answer.
    if (ScanPort == 0)
        return;
    rearm(kAnswerPendingMs);
    DetectState = 3;
}

void cAutoComm::oComm_OnSend(const QByteArray&) {}

void cAutoComm::oTimer_Timer() {
    if (!oTimer)
        return;
    oTimer->setEnabled(false);
    switch (DetectState) {
    case 1:
        nextAttempt();
        break;
    case 2:
        waitRanOut();
        break;
    case 3:
        takeAnswer();
        break;
    default:
        break;
    }
}

void cAutoComm::nextAttempt() {
    const qint32 lastRateIndex = qint32(BaudList.size()) - 1;
    if (BaudIndex == lastRateIndex || ScanPort == 0 || OneAttempt) {
        BaudIndex = -1;
        ++ScanPort;
        OneAttempt = false;
        if (ScanPort > kLastPort) {
            emit AllOK();
            return;
        }
    }
    ++BaudIndex;
    if (BaudIndex == 0 && oComm && !oComm->RatesApply(ScanPort)) {
        OneAttempt = true;
        BaudIndex = qMax(0, qint32(BaudList.indexOf(kRatelessRate)));
    }
    emit StartDetect(ScanPort, Baudrate());
    if (!oComm)
        return;
    oComm->CloseComm();
    if (!letEventsRun())
        return;
    oComm->OpenComm(ScanPort, Baudrate(), 0, 0); // one stop bit, no parity
    if (oComm->PortOpen()) {
        oComm->SendData(ProbeBytes);
        DataLenAtProbe = oComm->DataLen();
        WaitExtended = false;
        if (!letEventsRun())
            return;
        // A completion handled just now set state 3 and armed 300 ms; the
        // attempt's wait overrides both, and its bytes go with the next answer.
        DetectState = 2;
        rearm(attemptWait());
        return;
    }
    emit EndDetect(ScanPort, Baudrate(), false);
    BaudIndex = lastRateIndex; // an open failure ends the port
    rearm(kBetweenAttemptsMs);
    DetectState = 1;
}

void cAutoComm::waitRanOut() {
    if (!oComm)
        return;
    // The connection reports a frame only after 100 ms of quiet, and the wait
    // leaves that out: at 1200 bit/s and up every answer completes after the
    // wait. Bytes that came in during the wait are the answer on its way, so
    // the port stays open, once, for one more wait (at least 300 ms); otherwise
    // the answer would be credited to the next rate.
    if (!WaitExtended && oComm->DataLen() > DataLenAtProbe) {
        WaitExtended = true;
        rearm(qMax(attemptWait(), kAnswerPendingMs));
        return;
    }
    oComm->CloseComm();
    rearm(kBetweenAttemptsMs);
    DetectState = 1;
    emit EndDetect(ScanPort, Baudrate(), false);
}

void cAutoComm::takeAnswer() {
    if (!oComm)
        return;
    ReplyBytes = oComm->GetData();
    ContinueFlag = false;
    oComm->CloseComm();
    emit RecvData(ReplyBytes, ContinueFlag);
    emit EndDetect(ScanPort, Baudrate(), true);
    if (!ContinueFlag) {
        emit AllOK(); // the owner may release the scanner here; nothing follows
        return;
    }
    rearm(kBetweenAttemptsMs);
    DetectState = 1;
}
