#include "autodetection.h"

#include "cautocomm.h"
#include "ccomm.h"
#include "probe.h"

AutoDetection::AutoDetection(TimeBase& events, QObject* parent) : QObject(parent), events_(events) {
    oAC_ = newScanner(); // idle: nothing binds or starts it
}

AutoDetection::~AutoDetection() {
    ReleaseScanner();
}

QByteArray AutoDetection::ProbeFrame() {
    // The module answers reads at station 0, so a lone module answers
    // whatever its address.
    return Probe::request(0).frame();
}

bool AutoDetection::AnswersProbe(const QByteArray& bytes) {
    const ModbusRequest probe = Probe::request(0);
    const qsizetype stray = probe.strayBeforeReply(bytes);
    // An exception reply would pass as a reply: it is no answer to the probe.
    return stray >= 0 && bytes.size() - stray == probe.replyLength();
}

cAutoComm* AutoDetection::newScanner() {
    // Its parent deletes it should the window go before the event loop does.
    auto* scanner = new cAutoComm(events_, this);
    connect(scanner, &cAutoComm::RecvData, this, &AutoDetection::oAC_RecvData);
    connect(scanner, &cAutoComm::StartDetect, this, &AutoDetection::oAC_StartDetect);
    connect(scanner, &cAutoComm::EndDetect, this, &AutoDetection::oAC_EndDetect);
    connect(scanner, &cAutoComm::AllOK, this, &AutoDetection::oAC_AllOK);
    return scanner;
}

void AutoDetection::StartScan(cComm& comm, LentTimer& timer1) {
    const QByteArray probe = ProbeFrame();
    cAutoComm* scanner = newScanner();
    ReleaseScanner();
    oAC_ = scanner;
    comm_ = &comm;
    scanning_ = true;
    // The window's engine bound its Timer1 handler when the window was
    // created; the scanner binds now, so its handler runs second on every tick
    // and the timer is left as the scanner arms it.
    scanner->InitComm(comm, timer1, probe);
    scanner->StartAutoDetect();
}

void AutoDetection::ReleaseScanner() {
    cAutoComm* scanner = oAC_;
    oAC_ = nullptr;
    scanning_ = false;
    if (!scanner)
        return;
    disconnect(scanner, nullptr, this, nullptr);
    scanner->Unbind();
    // It may be inside its own tick (AllOK, or a window closed while it let
    // events run): delete it once control is back in the event loop.
    scanner->deleteLater();
}

void AutoDetection::oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate) {
    attemptStart_ = comm_ ? comm_->DataLen() : 0;
    notAReply_ = false;
    emit monitor(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void AutoDetection::oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK) {
    emit monitor(tr("完成检测: COM-%1, 波特率 = %2, %3")
                     .arg(CurCommPort)
                     .arg(CurBaudrate)
                     .arg(isOK && !notAReply_ ? tr("通讯正常") : tr("通讯超时")));
}

void AutoDetection::oAC_RecvData(QByteArray& outData, bool& isContinue) {
    emit monitor(tr("收到: \r\n    ") + oAC_->GetHEXString(outData));
    // Only what came in while this attempt's port was open at its rate.
    if (!AnswersProbe(outData.mid(attemptStart_))) {
        notAReply_ = true;
        emit monitor(tr("    不是模块的应答, 继续查找"));
        isContinue = true;
        return;
    }
    isContinue = false;
    emit answered(oAC_->ComPort(), oAC_->Baudrate());
}

void AutoDetection::oAC_AllOK() {
    emit monitor(tr("检测完成!"));
    ReleaseScanner();
    emit finished();
}
