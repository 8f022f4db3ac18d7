#include "requestengine.h"

#include "ccomm.h"
#include "framecodec.h"
#include "prompter.h"
#include "replytext.h"
#include "timebase.h"

RequestEngine::RequestEngine(cComm& comm, LentTimer& timer1, LentTimer& noReply, Prompter& prompter,
                             QWidget* dialogParent, std::function<QString()> stationText,
                             TimeBase& time, QObject* parent)
    : QObject(parent), comm_(comm), timer1_(timer1), noReply_(noReply), prompter_(prompter),
      dialogParent_(dialogParent), stationText_(std::move(stationText)), time_(time) {
    connect(&comm_, &cComm::OnComm, this, &RequestEngine::oComm_OnComm);
    connect(&timer1_, &LentTimer::Timer, this, &RequestEngine::Timer1_Timer);
    noReply_.setEnabled(false);
    noReply_.setInterval(kNoReplyMs);
    connect(&noReply_, &LentTimer::Timer, this, &RequestEngine::noReply_Timer);
}

void RequestEngine::SendCommand(const QString& text) {
    const auto frame = FrameCodec::BuildFrame(text);
    if (!frame)
        return; // every command text is built by the console; none fails to parse
    if (!comm_.PortOpen()) {
        Refuse(tr("串口未打开!"));
        return;
    }
    // An operator's request is logged, whatever a poll before it asked.
    quiet_ = false;
    transmit(*frame);
}

bool RequestEngine::AwaitingReply() {
    // Unsigned 32-bit difference: right across a wrap of the tick count.
    if (awaiting_ && quint32(time_.GetTickCount()) - quint32(sentTick_) >= quint32(kAwaitingMs))
        awaiting_ = false;
    return awaiting_;
}

bool RequestEngine::SendPoll(const QString& text, int code, bool logged) {
    if (!comm_.PortOpen() || PendingCmd == PendingCode::AutoDetect || AwaitingReply())
        return false;
    const auto frame = FrameCodec::BuildFrame(text);
    if (!frame)
        return false;
    PendingCmd = code;
    quiet_ = !logged;
    return transmit(*frame);
}

bool RequestEngine::transmit(const QByteArray& frame) {
    const bool sent = comm_.SendData(frame);
    if (sent) {
        awaiting_ = true;
        sentTick_ = time_.GetTickCount();
    }
    if (AllowMonitor && !quiet_)
        emit monitor((sent ? tr("发送: \r\n") : tr("发送失败: \r\n")) +
                     FrameCodec::GetHEXString(frame));
    noReply_.setEnabled(false);
    if (sent)
        noReply_.setEnabled(true); // a fresh second for this request
    return sent;
}

void RequestEngine::SendToStation(const QString& fixedText) {
    const auto prefix = ReplyText::StationPrefix(stationText_());
    if (!prefix) {
        Refuse(tr("站地址必须是0到255之间的整数!"));
        return;
    }
    SendCommand(*prefix + fixedText);
}

void RequestEngine::Refuse(const QString& text) {
    prompter_.message(dialogParent_, tr("提示"), text, QMessageBox::Information);
}

void RequestEngine::AskToChoose() {
    prompter_.message(dialogParent_, tr("提示"), tr("请先选择\r\n"), QMessageBox::NoIcon);
}

bool RequestEngine::TakeRegister(int highPos) {
    const auto bytes = ReplyText::RegisterBytes(RecvBytes, highPos);
    if (!bytes)
        return false;
    ReplyText::byte_to_Integer(DecodedValue, bytes->first, bytes->second);
    return true;
}

void RequestEngine::oComm_OnComm() {
    noReply_.setEnabled(false); // something answered
    if (PendingCmd == PendingCode::AutoDetect)
        return; // the bytes stay in the connection for the scanner
    // Restart the 300 ms: a further burst before the tick is taken together.
    timer1_.setEnabled(false);
    timer1_.setEnabled(true);
}

void RequestEngine::Timer1_Timer() {
    timer1_.setEnabled(false);
    if (PendingCmd != PendingCode::AutoDetect)
        ParseReply();
}

void RequestEngine::noReply_Timer() {
    noReply_.setEnabled(false);
    if (PendingCmd != PendingCode::AutoDetect && !quiet_)
        emit monitor(tr("无应答"));
    quiet_ = false; // the poll's exchange is over
}

void RequestEngine::ParseReply() {
    if (PendingCmd == PendingCode::AutoDetect)
        return;
    // With nothing received, GetData still hands over one stale byte.
    const bool received = comm_.DataLen() > 0;
    RecvBytes = comm_.GetData();
    if (received)
        awaiting_ = false; // whatever came, the line is free again
    // at most 20480 bytes, so the count fits the CRC check's 16 bits
    if (RecvBytes.size() < 2 || !FrameCodec::CheckCRC(RecvBytes, qint16(RecvBytes.size()))) {
        // Noise, a cut reply, or two replies run together: nothing is decoded,
        // but the operator sees what came.
        if (received && AllowMonitor && !quiet_)
            emit monitor(tr("校验错误: \r\n") + FrameCodec::GetHEXString(RecvBytes));
        return;
    }
    emit decode(PendingCmd);
    if (AllowMonitor && !quiet_)
        emit monitor(tr("接收: \r\n") + FrameCodec::GetHEXString(RecvBytes));
    quiet_ = false; // the poll's exchange is over
}
