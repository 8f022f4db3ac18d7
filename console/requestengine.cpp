#include "requestengine.h"

#include "framelog.h"

#include "ccomm.h"
#include "framecodec.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "moduleregisters.h"
#include "prompter.h"
#include "replytext.h"
#include "timebase.h"

#include <algorithm>
#include <utility>

RequestEngine::RequestEngine(cComm& comm, LentTimer& timer1, LentTimer& noReply,
                             LentTimer& pollWait, Prompter& prompter, QWidget* dialogParent,
                             std::function<QString()> stationText, TimeBase& time, QObject* parent)
    : QObject(parent), comm_(comm), timer1_(timer1), noReply_(noReply), pollWait_(pollWait),
      prompter_(prompter), dialogParent_(dialogParent), stationText_(std::move(stationText)),
      time_(time) {
    connect(&comm_, &cComm::OnComm, this, &RequestEngine::oComm_OnComm);
    connect(&timer1_, &LentTimer::Timer, this, &RequestEngine::Timer1_Timer);
    noReply_.setEnabled(false);
    noReply_.setInterval(kNoReplyMs);
    connect(&noReply_, &LentTimer::Timer, this, &RequestEngine::noReply_Timer);
    pollWait_.setEnabled(false);
    connect(&pollWait_, &LentTimer::Timer, this, &RequestEngine::pollWait_Timer);
    lateWait_ = time_.createTimer(this);
    lateWait_->setEnabled(false);
    connect(lateWait_, &LentTimer::Timer, this, &RequestEngine::lateWait_Timer);
}

namespace {
using ModuleRegisters::kChannels;
// The codes of old of the single temperature reads, CH1..CH8.
constexpr int kTemperatureCode[kChannels] = {2, 3, 4, 5, 11, 12, 13, 14};

int firstCode(ChannelRead read) {
    return read == ChannelRead::SensorType ? int(PendingCode::SensorTypeCH1)
                                           : int(PendingCode::OffsetCH1);
}
} // namespace

PendingCode channelCode(ChannelRead read, int channel) {
    Q_ASSERT(channel >= 0 && channel < kChannels);
    if (read == ChannelRead::Temperature)
        return PendingCode(kTemperatureCode[channel]);
    return PendingCode(firstCode(read) + channel);
}

std::optional<int> channelOf(ChannelRead read, PendingCode code) {
    for (int channel = 0; channel < kChannels; ++channel) {
        if (channelCode(read, channel) == code)
            return channel;
    }
    return std::nullopt;
}

namespace {
// Milliseconds from tick to now, right across a wrap of the 32-bit count.
qint32 since(TimeBase& time, qint32 tick) {
    return qint32(quint32(time.GetTickCount()) - quint32(tick));
}
} // namespace

void RequestEngine::SendCommand(const QString& text) {
    const auto frame = FrameCodec::BuildFrame(text);
    if (!frame)
        return; // every command text is built by the console; none fails to parse
    if (!comm_.PortOpen()) {
        Refuse(tr("串口未打开!"));
        return;
    }
    const bool late = LateReplyOwed();
    if (late && late_.stuck(time_.GetTickCount())) {
        // Bytes have kept coming since the request given up on: a frame sent
        // into them would have its reply lost among them.
        if (AllowMonitor)
            emit monitor(tr("线路上数据不断, 未发送: \r\n") + FrameCodec::GetHEXString(*frame));
        return;
    }
    if (pollCode_ || late || !waiting_.isEmpty()) {
        // A poll's reply is on its way, a reply given up on may still come,
        // or frames pressed before wait: sent now, the operator's frame would
        // have its reply taken together with another one, or another one
        // taken for it. It follows, with the code it was pressed with.
        if (late && waiting_.isEmpty() && AllowMonitor)
            emit monitor(tr("等待迟到的应答过去, 稍后发送"));
        waiting_.append({*frame, PendingCmd});
        if (pollCode_ && timer1_.Enabled()) {
            // The poll's reply is in already and only waits out the 300 ms.
            timer1_.setEnabled(false);
            ParseReply(); // ends the poll, which sends the waiting frame
        }
        if (pollCode_)
            armPollWait();
        else
            releaseWaitingFrames();
        return;
    }
    // An operator's request is logged, whatever a poll before it asked.
    quiet_ = false;
    transmit(*frame);
}

bool RequestEngine::AwaitingReply() {
    if (awaiting_ && since(time_, sentTick_) >= kAwaitingMs)
        awaiting_ = false;
    return awaiting_;
}

bool RequestEngine::LateReplyOwed() {
    if (comm_.OpenCount() != lateOpen_)
        late_.reset(); // a line opened afresh owes nothing
    if (const qint32 at = comm_.LastArrivalTick(); at != seenArrival_) {
        seenArrival_ = at;
        late_.bytesCame(at); // late if a reply was owed then: the quiet starts afresh
    }
    return late_.owed(time_.GetTickCount());
}

void RequestEngine::giveUp() {
    seenArrival_ = comm_.LastArrivalTick(); // what came before is no part of its reply
    lateOpen_ = comm_.OpenCount();
    lateQuiet_ = quiet_;
    late_.gaveUp(time_.GetTickCount(), LateReplyWindow::kDefaultMs);
}

void RequestEngine::armLateWait() {
    lateWait_->setEnabled(false);
    lateWait_->setInterval(std::max(1, late_.msUntilClear(time_.GetTickCount())));
    lateWait_->setEnabled(true);
}

void RequestEngine::lateWait_Timer() {
    lateWait_->setEnabled(false);
    if (borrower_ != Borrower::None)
        return;
    if (LateReplyOwed()) {
        if (late_.stuck(time_.GetTickCount()) && !waiting_.isEmpty()) {
            // The line never fell quiet: the frames are not sent into it.
            for (const Waiting& held : std::exchange(waiting_, {})) {
                if (AllowMonitor)
                    emit monitor(tr("线路上数据不断, 未发送: \r\n") +
                                 FrameCodec::GetHEXString(held.frame));
            }
        }
        armLateWait(); // bytes came since: the quiet starts afresh
        return;
    }
    // Late bytes in, waiting for their pick-up: it moves on after them.
    if (timer1_.Enabled())
        return;
    moveOn();
}

RequestEngine::PollRefusal RequestEngine::PollBlocked() {
    if (borrower_ == Borrower::Scan)
        return PollRefusal::Scanning;
    if (borrower_ == Borrower::Dialog || dialogWaiting_)
        return PollRefusal::DialogTalking;
    if (!comm_.PortOpen())
        return PollRefusal::PortClosed;
    // A reply awaited, or in and waiting for its pick-up, a late reply owed,
    // or the operator's frames still to go.
    if (pollCode_ || AwaitingReply() || timer1_.Enabled() || !waiting_.isEmpty() || LateReplyOwed())
        return PollRefusal::AwaitingReply;
    return PollRefusal::None;
}

RequestEngine::PollRefusal RequestEngine::SendPoll(const QString& text, PendingCode code,
                                                   bool logged) {
    if (const PollRefusal refusal = PollBlocked(); refusal != PollRefusal::None)
        return refusal;
    const auto frame = FrameCodec::BuildFrame(text);
    if (!frame)
        return PollRefusal::SendFailed;
    // Whatever lies in the connection now came late to an earlier request:
    // it is no part of the poll's reply.
    if (comm_.DataLen() > 0)
        comm_.GetData();
    pollCode_ = code;
    pollTick_ = time_.GetTickCount();
    quiet_ = !logged;
    if (!transmit(*frame)) {
        pollCode_.reset();
        quiet_ = false;
        return PollRefusal::SendFailed;
    }
    return PollRefusal::None;
}

void RequestEngine::armPollWait() {
    if (pollWait_.Enabled())
        return;
    pollWait_.setInterval(std::max(1, kPollReplyMs - since(time_, pollTick_)));
    pollWait_.setEnabled(true);
}

void RequestEngine::pollWait_Timer() {
    pollWait_.setEnabled(false);
    if (!pollCode_) {
        grantWaitingDialog(); // the operator's reply has had its time
        return;
    }
    // A reply under way is waited for: the connection reports it complete.
    if (comm_.DataLen() > 0)
        return;
    // Nothing of the poll's reply has come in its time: it is given up.
    if (AllowMonitor && !quiet_)
        emit monitor(tr("无应答"));
    endPoll();
}

void RequestEngine::endPoll() {
    pollCode_.reset();
    quiet_ = false;
    pollWait_.setEnabled(false);
    noReply_.setEnabled(false); // the poll's exchange is over, answered or not
    moveOn();
}

void RequestEngine::moveOn() {
    releaseWaitingFrames();
    grantWaitingDialog();
}

void RequestEngine::releaseWaitingFrames() {
    if (waiting_.isEmpty() || pollCode_ || borrower_ != Borrower::None)
        return;
    // The frame sent before is still under way: its reply, or its "无应答",
    // comes first.
    if (noReply_.Enabled() || timer1_.Enabled())
        return;
    if (LateReplyOwed()) {
        armLateWait();
        return;
    }
    sendWaitingFrames();
}

void RequestEngine::sendWaitingFrames() {
    // Bytes that came after the last reply belong to no request of these.
    if (comm_.DataLen() > 0)
        comm_.GetData();
    while (!waiting_.isEmpty()) {
        if (!comm_.PortOpen()) {
            waiting_.clear(); // the loss has been reported already
            break;
        }
        const Waiting next = waiting_.takeFirst();
        PendingCmd = next.code;
        quiet_ = false;
        if (transmit(next.frame))
            break; // the others wait for its reply
    }
}

void RequestEngine::LendLineToScan() {
    borrower_ = Borrower::Scan;
    // The scan opens and closes ports of its own: nothing of before carries on.
    pollCode_.reset();
    quiet_ = false;
    waiting_.clear();
    late_.reset();
    lateBytes_ = false;
    lateWait_->setEnabled(false);
    dialogWaiting_ = nullptr;
    dialogName_.clear();
    pollWait_.setEnabled(false);
}

bool RequestEngine::LendLineToDialog(const QString& who, std::function<void()> granted) {
    if (borrower_ != Borrower::None || dialogWaiting_)
        return false;
    dialogName_ = who;
    dialogWaiting_ = std::move(granted);
    if (pollCode_)
        armPollWait();
    grantWaitingDialog();
    return true;
}

void RequestEngine::ReturnLine() {
    borrower_ = Borrower::None;
    dialogWaiting_ = nullptr;
    dialogName_.clear();
}

QString RequestEngine::LineRefusal() const {
    if (borrower_ == Borrower::Scan)
        return tr("正在自动查找，请稍候!");
    if (borrower_ == Borrower::Dialog || dialogWaiting_)
        return dialogName_ + tr("正在与模块通讯，请稍候!");
    return {};
}

void RequestEngine::grantWaitingDialog() {
    if (!dialogWaiting_ || borrower_ != Borrower::None)
        return;
    // A poll's reply ends the poll, and a reply in waits for its tick: both
    // come back here, as do the operator's frames held back, which go first.
    // An operator's reply gets the time polls give it.
    if (pollCode_ || timer1_.Enabled() || !waiting_.isEmpty())
        return;
    if (LateReplyOwed()) {
        armLateWait(); // a late reply would reach the dialog as its own
        return;
    }
    if (AwaitingReply()) {
        pollWait_.setInterval(std::max(1, kAwaitingMs - since(time_, sentTick_)));
        pollWait_.setEnabled(true);
        return;
    }
    borrower_ = Borrower::Dialog;
    // Whatever lies in the connection is no reply to the dialog's requests.
    if (comm_.DataLen() > 0)
        comm_.GetData();
    const auto granted = std::exchange(dialogWaiting_, nullptr);
    granted();
}

bool RequestEngine::transmit(const QByteArray& frame) {
    lastFrame_ = frame;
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
    if (const auto station = StationOrRefuse())
        SendCommand(ReplyText::HexByte(*station) + fixedText);
}

std::optional<quint8> RequestEngine::Station() const {
    if (const auto station = ModuleCodes::roundedEntry(stationText_(), 1.0, 0, 255))
        return quint8(*station);
    return std::nullopt;
}

std::optional<quint8> RequestEngine::StationOrRefuse() {
    const auto station = Station();
    if (!station)
        Refuse(tr("站地址必须是0到255之间的整数!"));
    return station;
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

bool RequestEngine::picksUp() const {
    // The scanner, or a dialog, takes the bytes itself; after a scan
    // (PendingCmd -1) only a poll's reply is the engine's.
    return borrower_ == Borrower::None && (PendingCmd != PendingCode::AutoDetect || pollCode_);
}

void RequestEngine::oComm_OnComm() {
    noReply_.setEnabled(false); // something answered
    if (!picksUp())
        return; // the bytes stay in the connection for the scanner
    if (LateReplyOwed())
        lateBytes_ = true;
    if (pollCode_ && !waiting_.isEmpty()) {
        // The operator waits behind this poll: its reply is taken now.
        timer1_.setEnabled(false);
        ParseReply();
        return;
    }
    // Restart the 300 ms: a further burst before the tick is taken together.
    timer1_.setEnabled(false);
    timer1_.setEnabled(true);
}

void RequestEngine::Timer1_Timer() {
    timer1_.setEnabled(false);
    if (picksUp())
        ParseReply();
}

void RequestEngine::noReply_Timer() {
    noReply_.setEnabled(false);
    if (borrower_ != Borrower::None)
        return;
    if ((PendingCmd != PendingCode::AutoDetect || pollCode_) && !quiet_)
        emit monitor(tr("无应答"));
    giveUp();
    if (pollCode_) {
        endPoll();
        return;
    }
    quiet_ = false;
    moveOn();
}

void RequestEngine::ParseReply() {
    if (!picksUp())
        return;
    // With nothing received, GetData still hands over one stale byte.
    const bool received = comm_.DataLen() > 0;
    // Bytes that came while a reply given up on was owed answer no request
    // of now: the late reply, or the noise of its line.
    const bool late = received && (std::exchange(lateBytes_, false) || LateReplyOwed());
    const bool logged = AllowMonitor && !(late ? lateQuiet_ : quiet_);
    RecvBytes = comm_.GetData();
    if (received)
        awaiting_ = false; // whatever came, the line is free again
    // A poll's reply is decoded as the poll; the operator's code stays.
    const bool poll = received && pollCode_.has_value();
    const PendingCode code = poll ? *pollCode_ : PendingCmd;
    // at most 20480 bytes, so the count fits the CRC check's 16 bits
    bool whole = RecvBytes.size() >= 2 && FrameCodec::CheckCRC(RecvBytes, qint16(RecvBytes.size()));
    // The request whose reply is picked up: the operator's last, or the poll.
    const auto request = ModbusRequest::fromFrame(lastFrame_);
    if (!whole && received) {
        // A stray byte or two (a floating bus, an adapter enabling its
        // driver) before a reply that came whole: the reply is taken, the
        // stray bytes are shown as noise.
        const qsizetype stray = request ? request->strayBeforeReply(RecvBytes) : -1;
        if (stray > 0) {
            if (logged)
                emit monitor(FrameLog::noise(RecvBytes.left(stray)));
            RecvBytes = RecvBytes.mid(stray);
            whole = true;
        }
    }
    if (!whole) {
        // Noise, a cut reply, or two replies run together: nothing is decoded,
        // but the operator sees what came.
        if (received && logged)
            emit monitor(tr("校验错误: \r\n") + FrameCodec::GetHEXString(RecvBytes));
    } else if (late) {
        if (logged)
            emit monitor(FrameLog::late(RecvBytes));
    } else {
        // Only a reply to the request decodes, normal or an exception (which
        // carries no register, so the boxes keep what the read left); another
        // station's, another function's or one of another length is shown and
        // no more.
        if (request && request->replyFault(RecvBytes).isEmpty())
            emit decode(code);
        if (logged)
            emit monitor(FrameLog::received(RecvBytes));
    }
    if (poll)
        endPoll(); // the poll's exchange is over
    else if (received)
        moveOn();
}
