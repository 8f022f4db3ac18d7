#include "requestengine.h"

#include "ccomm.h"
#include "framecodec.h"
#include "prompter.h"
#include "replytext.h"
#include "timebase.h"

RequestEngine::RequestEngine(cComm& comm, LentTimer& timer1, Prompter& prompter,
                             QWidget* dialogParent, std::function<QString()> stationText,
                             QObject* parent)
    : QObject(parent), comm_(comm), timer1_(timer1), prompter_(prompter),
      dialogParent_(dialogParent), stationText_(std::move(stationText)) {
    connect(&comm_, &cComm::OnComm, this, &RequestEngine::oComm_OnComm);
    connect(&timer1_, &LentTimer::Timer, this, &RequestEngine::Timer1_Timer);
}

void RequestEngine::SendCommand(const QString& text) {
    const auto frame = FrameCodec::BuildFrame(text);
    if (!frame)
        return; // every command text is built by the console; none fails to parse
    if (!comm_.PortOpen()) {
        Refuse(QStringLiteral("串口未打开!"));
        return;
    }
    comm_.SendData(*frame);
    if (AllowMonitor)
        emit monitor(QStringLiteral("发送: \r\n") + FrameCodec::GetHEXString(*frame));
}

void RequestEngine::SendToStation(const QString& fixedText) {
    const auto prefix = ReplyText::StationPrefix(stationText_());
    if (!prefix) {
        Refuse(QStringLiteral("站地址必须是0到255之间的整数!"));
        return;
    }
    SendCommand(*prefix + fixedText);
}

void RequestEngine::Refuse(const QString& text) {
    prompter_.message(dialogParent_, QStringLiteral("提示"), text, QMessageBox::Information);
}

void RequestEngine::AskToChoose() {
    prompter_.message(dialogParent_, QStringLiteral("提示"), QStringLiteral("请先选择\r\n"),
                      QMessageBox::NoIcon);
}

bool RequestEngine::TakeRegister(int highPos) {
    const auto bytes = ReplyText::RegisterBytes(RecvBytes, highPos);
    if (!bytes)
        return false;
    ReplyText::byte_to_Integer(DecodedValue, bytes->first, bytes->second);
    return true;
}

void RequestEngine::oComm_OnComm() {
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

void RequestEngine::ParseReply() {
    if (PendingCmd == PendingCode::AutoDetect)
        return;
    RecvBytes = comm_.GetData();
    if (RecvBytes.size() < 2)
        return;
    if (!FrameCodec::CheckCRC(RecvBytes, qint16(RecvBytes.size()))) // at most 20480 bytes
        return;
    emit decode(PendingCmd);
    if (AllowMonitor)
        emit monitor(QStringLiteral("接收: \r\n") + FrameCodec::GetHEXString(RecvBytes));
}
