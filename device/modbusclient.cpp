#include "modbusclient.h"

#include "ccomm.h"
#include "framecodec.h"
#include "global.h"
#include "timebase.h"

#include <QScopeGuard>

#include <cmath>

namespace {

quint16 wordAt(const QByteArray& frame, qsizetype at) {
    return quint16(quint8(frame[at]) << 8 | quint8(frame[at + 1]));
}

} // namespace

QString ModbusResult::statusName(Status status) {
    switch (status) {
    case Status::Ok:
        return QStringLiteral("Ok");
    case Status::NotOpen:
        return QStringLiteral("NotOpen");
    case Status::NoReply:
        return QStringLiteral("NoReply");
    case Status::BadReply:
        return QStringLiteral("BadReply");
    case Status::Exception:
        return QStringLiteral("Exception");
    case Status::PortLost:
        return QStringLiteral("PortLost");
    case Status::SendFailed:
        return QStringLiteral("SendFailed");
    }
    return QStringLiteral("?");
}

ModbusRequest ModbusRequest::read(quint8 station, quint16 address, quint16 count) {
    ModbusRequest r;
    r.station = station;
    r.address = address;
    r.count = count;
    return r;
}

ModbusRequest ModbusRequest::writeOne(quint8 station, quint16 address, quint16 value) {
    ModbusRequest r;
    r.station = station;
    r.function = kWriteSingle;
    r.address = address;
    r.values = {value};
    return r;
}

ModbusRequest ModbusRequest::writeMany(quint8 station, quint16 address,
                                       const QList<quint16>& values) {
    ModbusRequest r;
    r.station = station;
    r.function = kWriteMultiple;
    r.address = address;
    r.count = quint16(values.size());
    r.values = values;
    return r;
}

QByteArray ModbusRequest::frame() const {
    QByteArray frame;
    frame.append(char(station));
    frame.append(char(function));
    FrameCodec::AppendWord(frame, address);
    if (function == kWriteSingle) {
        FrameCodec::AppendWord(frame, values.value(0));
    } else {
        FrameCodec::AppendWord(frame, count);
        if (function == kWriteMultiple) {
            frame.append(char(2 * values.size()));
            for (const quint16 value : values)
                FrameCodec::AppendWord(frame, value);
        }
    }
    return FrameCodec::WithCRC(frame);
}

int ModbusRequest::replyLength() const {
    return function == kReadHolding ? 5 + 2 * count : 8;
}

std::optional<ModbusRequest> ModbusRequest::fromFrame(const QByteArray& frame) {
    if (frame.size() < 8 || !FrameCodec::CheckCRC(frame, qint16(frame.size())))
        return std::nullopt;
    const quint8 station = quint8(frame[0]);
    const quint16 address = wordAt(frame, 2);
    switch (quint8(frame[1])) {
    case kReadHolding:
        return read(station, address, wordAt(frame, 4));
    case kWriteSingle:
        return writeOne(station, address, wordAt(frame, 4));
    case kWriteMultiple: {
        const int count = wordAt(frame, 4);
        if (frame.size() != 9 + 2 * count)
            return std::nullopt;
        QList<quint16> values;
        for (int i = 0; i < count; ++i)
            values.append(wordAt(frame, 7 + 2 * i));
        return writeMany(station, address, values);
    }
    default:
        return std::nullopt;
    }
}

QString ModbusRequest::replyFault(const QByteArray& reply) const {
    if (!FrameCodec::CheckCRC(reply, qint16(qMin<qsizetype>(reply.size(), 0x7FFF))))
        return QStringLiteral("reply with a bad CRC: %1").arg(FrameCodec::GetHEXString(reply));
    const quint8 from = quint8(reply[0]);
    if (station != 0 && from != station)
        return QStringLiteral("reply from station %1, not %2").arg(from).arg(station);
    const quint8 answered = quint8(reply[1]);
    if ((answered & 0x7F) != function)
        return QStringLiteral("reply for function %1, not %2").arg(answered & 0x7F).arg(function);
    const int length = (answered & 0x80) ? kExceptionReplyLength : replyLength();
    if (reply.size() != length)
        return QStringLiteral("reply of %1 bytes, not %2").arg(reply.size()).arg(length);
    if (answered & 0x80)
        return {};
    if (function == kReadHolding) {
        if (quint8(reply[2]) != 2 * count)
            return QStringLiteral("reply with %1 data bytes, not %2")
                .arg(quint8(reply[2]))
                .arg(2 * count);
    } else if (reply.mid(2, 4) != frame().mid(2, 4)) {
        // A write is answered by an echo of its address and value (or count).
        return QStringLiteral("write answered by %1").arg(FrameCodec::GetHEXString(reply));
    }
    return {};
}

qsizetype ModbusRequest::strayBeforeReply(const QByteArray& bytes) const {
    for (const int length : {replyLength(), kExceptionReplyLength}) {
        if (bytes.size() >= length && bytes.size() - length <= kMaxStrayBytes &&
            replyFault(bytes.right(length)).isEmpty())
            return bytes.size() - length;
    }
    return -1;
}

bool ModbusRequest::replyMayFollowStray(const QByteArray& bytes) const {
    for (qsizetype k = 1; k <= kMaxStrayBytes && k + 1 < bytes.size(); ++k) {
        if ((station == 0 || quint8(bytes[k]) == station) &&
            (quint8(bytes[k + 1]) & 0x7F) == function)
            return true;
    }
    return false;
}

ModbusClient::ModbusClient(cComm& comm, LentTimer& poll, TimeBase& time, Lending lending,
                           QObject* parent)
    : QObject(parent), comm_(comm), time_(time), poll_(&poll) {
    if (lending == Lending::LendToComm)
        comm_.InitObject(&poll);
    connect(&poll, &LentTimer::Timer, this, &ModbusClient::onTick);
    connect(&comm_, &cComm::OnComm, this, &ModbusClient::onQuiet);
    connect(&comm_, &cComm::OnLost, this, &ModbusClient::onLost);
    connect(&comm_, &cComm::OnArrival, this, &ModbusClient::onArrival);
}

QString ModbusClient::exceptionText(quint8 code) {
    switch (code) {
    case 0x01:
        return QStringLiteral("illegal function");
    case 0x02:
        return QStringLiteral("illegal data address");
    case 0x03:
        return QStringLiteral("illegal data value");
    case 0x04:
        return QStringLiteral("server device failure");
    case 0x05:
        return QStringLiteral("acknowledge: accepted, still being processed");
    case 0x06:
        return QStringLiteral("server device busy");
    case 0x08:
        return QStringLiteral("memory parity error");
    case 0x0A:
        return QStringLiteral("gateway path unavailable");
    case 0x0B:
        return QStringLiteral("gateway target device failed to respond");
    default:
        return QStringLiteral("exception code %1").arg(code);
    }
}

void ModbusClient::start(const ModbusRequest& request) {
    if (busy_)
        return;
    busy_ = true;
    ++exchange_;
    request_ = request;
    frame_ = request.frame();
    result_ = ModbusResult{};
    lateMs_ = -1;
    if (!comm_.PortOpen()) {
        finish(ModbusResult::Status::NotOpen, QStringLiteral("the port is not open"));
        return;
    }
    pollFast(true);
    attempt();
    rearm();
}

void ModbusClient::pollFast(bool on) {
    const bool wanted =
        on && request_.pollMs && poll_ && *request_.pollMs < poll_->Interval() && !comm_.Notifies();
    if (!wanted) {
        if (fastPoll_)
            fastPoll_->setEnabled(false);
        return;
    }
    if (!fastPoll_) {
        fastPoll_ = time_.createTimer(this);
        // The connection is read first, as on the owner's tick.
        connect(fastPoll_, &LentTimer::Timer, this, &ModbusClient::lookNow);
    }
    fastPoll_->setInterval(*request_.pollMs);
    fastPoll_->setEnabled(true);
}

void ModbusClient::lookNow() {
    // The connection is read first, as on the owner's tick.
    comm_.Poll();
    onTick();
}

void ModbusClient::onArrival() {
    if (busy_)
        lookNow();
}

void ModbusClient::rearm() {
    const int in = busy_ && comm_.Notifies() ? msToDeadline() : -1;
    if (in < 0) {
        if (wake_)
            wake_->setEnabled(false);
        return;
    }
    if (!wake_) {
        wake_ = time_.createTimer(this);
        connect(wake_, &LentTimer::Timer, this, [this] {
            wake_->setEnabled(false);
            lookNow();
        });
    }
    wake_->setEnabled(false);
    wake_->setInterval(in);
    wake_->setEnabled(true);
}

int ModbusClient::msToDeadline() {
    const quint32 now = quint32(time_.GetTickCount());
    int soonest = -1;
    const auto consider = [&](qint64 in) {
        if (in > 0 && (soonest < 0 || in < soonest))
            soonest = int(qMin<qint64>(in, 1 << 30));
    };
    // Each is tick + limit, for a test since(tick) >= limit below; a tick
    // may lie ahead (a late reply's deadline).
    const auto at = [&](qint32 tick, int limit) {
        return qint64(limit) - qint64(qint32(now - quint32(tick)));
    };
    if (settling_) {
        consider(at(lastByteTick_, frameGapMs()));
        consider(at(lateUntil_, 0));
        consider(at(lateUntil_, timeoutMs()));
    } else if (buffer_.isEmpty()) {
        consider(at(sentTick_, silenceLimitMs()));
    } else {
        consider(at(lastByteTick_, frameGapMs()));
        consider(at(sentTick_, timeoutMs()));
    }
    consider(comm_.MsUntilDue());
    return soonest;
}

quint32 ModbusClient::since(qint32 tick) const {
    // Unsigned 32-bit difference: right across a wrap of the tick count.
    return quint32(time_.GetTickCount()) - quint32(tick);
}

int ModbusClient::frameGapMs() const {
    // Modbus RTU ends a frame after 3.5 characters of silence (11 bits each
    // at most); above 19200 bit/s the gap is fixed at 1.75 ms.
    const qint32 baud = Global::CodeToBaud(comm_.BaudCode());
    if (baud <= 0 || baud > 19200)
        return 2;
    return qMax(2, int(std::ceil(3.5 * 11 * 1000.0 / baud)));
}

int ModbusClient::silenceLimitMs() const {
    if (request_.replyStartMs < 0)
        return timeoutMs();
    // The request's time on the line and the reply's first byte, at the
    // line's settings, rounded up once.
    return int(std::ceil(comm_.WireMs(frame_.size() + 1) + request_.replyStartMs));
}

void ModbusClient::expectLateReply(qint32 untilTick) {
    // Of two deadlines the later holds.
    if (!lateExpected_ || qint32(quint32(untilTick) - quint32(lateUntil_)) > 0)
        lateUntil_ = untilTick;
    lateExpected_ = true;
}

void ModbusClient::lateReplyAt(qint32 tick) {
    if (unanswered_.isEmpty())
        return;
    const qint32 sentAt = unanswered_.takeFirst();
    lateMs_ = int(quint32(tick) - quint32(sentAt));
    // The attempts given up on after it may be answered as late.
    if (!unanswered_.isEmpty())
        expectLateReply(
            qint32(quint32(unanswered_.last()) + quint32(lateMs_) + quint32(timeoutMs())));
}

bool ModbusClient::latePending() {
    if (lateOpen_ != comm_.OpenCount()) {
        // A line opened afresh: what the old one owed is gone with it.
        lateOpen_ = comm_.OpenCount();
        lateExpected_ = false;
        unanswered_.clear();
    }
    // Replies owed for longer than this are not waited for any more.
    const quint32 horizon = 10 * quint32(timeoutMs()) + 1000;
    while (!unanswered_.isEmpty() && since(unanswered_.first()) > horizon)
        unanswered_.removeFirst();
    if (lateExpected_ && qint32(quint32(lateUntil_) - quint32(time_.GetTickCount())) <= 0)
        lateExpected_ = false;
    return lateExpected_;
}

int ModbusClient::lateReplyWaitMs() {
    if (!latePending())
        return 0;
    return int(quint32(lateUntil_) - quint32(time_.GetTickCount()));
}

void ModbusClient::attempt() {
    // A reply given up on may still be on its way: wait it out before
    // sending, or it would be taken for this request's.
    if (latePending()) {
        settling_ = true;
        lastByteTick_ = time_.GetTickCount();
        buffer_.clear();
        if (poll_ && !poll_->Enabled())
            poll_->setEnabled(true);
        return;
    }
    send();
}

void ModbusClient::send() {
    settling_ = false;
    const quint64 exchange = exchange_;
    // Whatever is on hand belongs to no request of ours: an answer too late
    // for an earlier request, or noise. Dropped in the port as well.
    comm_.ClearInput();
    if (!busy_ || exchange != exchange_)
        return; // the port went away, and the exchange is over
    buffer_.clear();
    ++result_.attempts;
    sentTick_ = time_.GetTickCount();
    lastByteTick_ = sentTick_;
    const bool whole = comm_.SendData(frame_);
    if (!busy_ || exchange != exchange_)
        return; // the port went away while writing, and the exchange is over
    emit sent(frame_);
    if (!whole)
        failAttempt(ModbusResult::Status::SendFailed,
                    QStringLiteral("the request did not go out whole"));
    else if (poll_ && !poll_->Enabled())
        poll_->setEnabled(true);
}

void ModbusClient::take() {
    // Idle, the bytes are left for whoever else reads the connection; the
    // next exchange drops what is left of them before it sends.
    if (!busy_ || comm_.DataLen() <= 0)
        return;
    const QByteArray bytes = comm_.GetData();
    buffer_ += bytes;
    lastByteTick_ = time_.GetTickCount();
    emit received(bytes);
}

int ModbusClient::expectedLength() const {
    if (buffer_.size() >= 2 && (quint8(buffer_[1]) & 0x80))
        return kExceptionLength;
    return request_.replyLength();
}

void ModbusClient::onTick() {
    // Whatever this tick decides, the wake-up follows the exchange's new state.
    const auto rearmAfter = qScopeGuard([this] { rearm(); });
    take();
    if (!busy_)
        return;
    if (settling_) {
        settle();
        return;
    }
    if (buffer_.size() >= expectedLength()) {
        judge();
        return;
    }
    // The time-out is for silence. A reply under way is left to the quiet
    // time (onQuiet): a retry now would be written over the rest of it.
    if (!buffer_.isEmpty())
        return;
    if (since(sentTick_) >= quint32(silenceLimitMs()))
        timedOut();
}

void ModbusClient::settle() {
    const bool quiet = since(lastByteTick_) >= quint32(frameGapMs());
    if (!buffer_.isEmpty() && quiet) {
        // A reply that came after its attempt was given up on.
        lateReplyAt(lastByteTick_);
        buffer_.clear();
    }
    if (quiet && !latePending()) {
        send();
        return;
    }
    // A line that never falls quiet gets no request on it.
    if (qint32(quint32(time_.GetTickCount()) - quint32(lateUntil_) - quint32(timeoutMs())) >= 0)
        finish(ModbusResult::Status::BadReply,
               QStringLiteral("the line does not fall quiet: bytes keep coming"));
}

void ModbusClient::judge(bool lineQuiet) {
    // The reply is taken once the line has been quiet for a frame gap after
    // it: bytes past its length mean it is not this request's reply alone.
    // Bytes that keep coming are judged at the time-out.
    const bool quiet = lineQuiet || since(lastByteTick_) >= quint32(frameGapMs());
    if (!quiet && (buffer_.size() == expectedLength() || since(sentTick_) < quint32(timeoutMs())))
        return;
    if (buffer_.size() != expectedLength() || !request_.replyFault(buffer_).isEmpty()) {
        if (takeAfterStray())
            return;
        // A stray byte ahead of the reply makes it look whole a byte early;
        // a USB adapter may hold the rest back past the frame gap.
        if (!lineQuiet && request_.replyMayFollowStray(buffer_))
            return;
    }
    if (buffer_.size() > expectedLength()) {
        failAttempt(ModbusResult::Status::BadReply,
                    QStringLiteral("%1 bytes came where a reply has %2: %3")
                        .arg(buffer_.size())
                        .arg(expectedLength())
                        .arg(FrameCodec::GetHEXString(buffer_.left(64))));
        return;
    }
    if (accept(buffer_))
        taken();
}

bool ModbusClient::takeAfterStray() {
    const qsizetype stray = request_.strayBeforeReply(buffer_);
    if (stray <= 0)
        return false;
    emit noise(buffer_.left(stray));
    if (accept(buffer_.mid(stray)))
        taken();
    return true;
}

void ModbusClient::taken() {
    if (!unanswered_.isEmpty()) {
        // This reply may be the one of an attempt given up on, with this
        // attempt's still to come, as late: the next request waits for it.
        unanswered_.append(sentTick_);
        lateReplyAt(lastByteTick_);
    }
    finish(result_.status);
}

void ModbusClient::timedOut() {
    // The reply given up on gets as long again to come and be dropped,
    // unless the owner said its replies tell themselves apart.
    const int lateWait = lateWaitMs() < 0 ? timeoutMs() : lateWaitMs();
    if (lateWait > 0) {
        unanswered_.append(sentTick_);
        expectLateReply(qint32(quint32(time_.GetTickCount()) + quint32(lateWait)));
    }
    QString message = QStringLiteral("no reply within %1 ms").arg(silenceLimitMs());
    if (lateMs_ >= 0)
        message += QStringLiteral(" (a reply came %1 ms after its request: too late, a longer "
                                  "time-out may help)")
                       .arg(lateMs_);
    failAttempt(ModbusResult::Status::NoReply, message);
}

void ModbusClient::onQuiet() {
    // The line has been quiet for the connection's quiet time after some
    // bytes: a reply shorter than expected is all there will be.
    take();
    if (!busy_ || settling_ || buffer_.isEmpty())
        return;
    if (buffer_.size() >= expectedLength()) {
        judge(true);
        return;
    }
    if (takeAfterStray())
        return;
    failAttempt(ModbusResult::Status::BadReply, QStringLiteral("incomplete reply: %1 of %2 bytes")
                                                    .arg(buffer_.size())
                                                    .arg(expectedLength()));
}

void ModbusClient::onLost() {
    if (busy_)
        finish(ModbusResult::Status::PortLost, QStringLiteral("the port went away"));
}

bool ModbusClient::accept(const QByteArray& reply) {
    if (const QString fault = request_.replyFault(reply); !fault.isEmpty()) {
        failAttempt(ModbusResult::Status::BadReply, fault);
        return false;
    }
    result_.station = quint8(reply[0]);
    result_.reply = reply;
    if (quint8(reply[1]) & 0x80) {
        result_.exceptionCode = quint8(reply[2]);
        result_.status = ModbusResult::Status::Exception;
        result_.message = QStringLiteral("the module refused the request: %1")
                              .arg(exceptionText(result_.exceptionCode));
        return true;
    }
    if (request_.function == ModbusRequest::kReadHolding) {
        result_.registers.clear();
        for (int i = 0; i < request_.count; ++i)
            result_.registers.append(wordAt(reply, 3 + 2 * i));
    }
    result_.status = ModbusResult::Status::Ok;
    result_.message.clear(); // an earlier attempt's complaint is moot
    return true;
}

void ModbusClient::failAttempt(ModbusResult::Status status, const QString& message) {
    if (result_.attempts <= retriesNow()) {
        attempt();
        return;
    }
    finish(status, message);
}

void ModbusClient::finish(ModbusResult::Status status, const QString& message) {
    result_.status = status;
    if (!message.isEmpty())
        result_.message = message;
    busy_ = false;
    settling_ = false;
    buffer_.clear();
    pollFast(false);
    rearm();
    const ModbusResult result = result_;
    emit finished(result);
}
