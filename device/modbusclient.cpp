#include "modbusclient.h"

#include "ccomm.h"
#include "framecodec.h"
#include "global.h"
#include "modbusframing.h"
#include "timebase.h"

#include <QScopeGuard>

#include <cmath>

using Modbus::wordAt;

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
    return ModbusFraming::replyFrameLength(function, count);
}

bool ModbusRequest::isOthersReply(const QByteArray& bytes) const {
    if (bytes.size() < ModbusFraming::kExceptionFrameLength ||
        !FrameCodec::CheckCRC(bytes, qint16(qMin<qsizetype>(bytes.size(), 0x7FFF))))
        return false;
    const quint8 answered = quint8(bytes[1]);
    const quint8 function = answered & ~Modbus::kExceptionFlag;
    // A frame is a reply by its own header: an exception, a read's byte
    // count, or a write's fixed length.
    int length = ModbusFraming::kExceptionFrameLength;
    if (!(answered & Modbus::kExceptionFlag))
        length = function == kReadHolding ? ModbusFraming::kRtuOverhead + 2 + quint8(bytes[2])
                                          : ModbusFraming::replyFrameLength(function, 0);
    return length == bytes.size() && !replyFault(bytes).isEmpty();
}

std::optional<ModbusRequest> ModbusRequest::fromFrame(const QByteArray& frame) {
    if (frame.size() < ModbusFraming::kFixedRequestFrameLength ||
        frame.size() != ModbusFraming::requestFrameLength(frame) ||
        !FrameCodec::CheckCRC(frame, qint16(frame.size())))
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
        if (quint8(frame[6]) != 2 * count) // the byte count and the register count disagree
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
    if ((answered & ~Modbus::kExceptionFlag) != function)
        return QStringLiteral("reply for function %1, not %2")
            .arg(answered & ~Modbus::kExceptionFlag)
            .arg(function);
    const int length = ModbusFraming::expectedReplyFrameLength(reply, function, count);
    if (reply.size() != length)
        return QStringLiteral("reply of %1 bytes, not %2").arg(reply.size()).arg(length);
    if (answered & Modbus::kExceptionFlag)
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
    for (const int length : {replyLength(), ModbusFraming::kExceptionFrameLength}) {
        if (bytes.size() >= length && bytes.size() - length <= kMaxStrayBytes &&
            replyFault(bytes.right(length)).isEmpty())
            return bytes.size() - length;
    }
    return -1;
}

bool ModbusRequest::replyMayFollowStray(const QByteArray& bytes) const {
    for (qsizetype k = 1; k <= kMaxStrayBytes && k + 1 < bytes.size(); ++k) {
        if ((station == 0 || quint8(bytes[k]) == station) &&
            (quint8(bytes[k + 1]) & ~Modbus::kExceptionFlag) == function)
            return true;
    }
    return false;
}

ModbusReply::ModbusReply(ModbusClient& master, const ModbusRequest& request)
    : QObject(&master), master_(master), request_(request) {}

void ModbusReply::cancel() {
    if (finished_ || cancelled_)
        return;
    cancelled_ = true;
    master_.cancel(this);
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

ModbusReply* ModbusClient::ticket(const ModbusRequest& request) {
    ModbusRequest filled = request;
    if (!filled.timeoutMs)
        filled.timeoutMs = timeoutMs_;
    if (!filled.retries)
        filled.retries = retries_;
    if (!filled.lateReplyWaitMs)
        filled.lateReplyWaitMs =
            lateWaitMs_ >= 0 ? lateWaitMs_ : qMax(*filled.timeoutMs, LateReplyWindow::kDefaultMs);
    return new ModbusReply(*this, filled);
}

void ModbusClient::watch(ModbusReply* reply, QObject* context) {
    if (context && context != this)
        connect(context, &QObject::destroyed, reply, &ModbusReply::cancel);
}

ModbusReply* ModbusClient::submit(const ModbusRequest& request) {
    ModbusReply* reply = ticket(request);
    enqueue(reply);
    return reply;
}

void ModbusClient::enqueue(ModbusReply* reply) {
    queue_.append(reply);
    next();
}

void ModbusClient::cancel(ModbusReply* reply) {
    if (reply == current_) {
        if (state_ == State::Settling && result_.attempts == 0) {
            // Not sent yet: it never goes out. The line is still waited out.
            current_ = nullptr;
            pollFast(false);
            reply->deleteLater();
            return;
        }
        // The exchange runs to its end, so that the line is left as it must
        // be; it gets no further attempt, and no one hears it.
        return;
    }
    queue_.removeAll(reply);
    reply->deleteLater();
}

const ModbusRequest& ModbusClient::request() const {
    return request_;
}

void ModbusClient::next() {
    if (current_ || state_ == State::AwaitingReply || state_ == State::Receiving)
        return;
    while (!queue_.isEmpty() && !current_) {
        current_ = queue_.takeFirst();
        if (current_ && current_->isCancelled()) {
            current_->deleteLater();
            current_ = nullptr;
        }
    }
    if (!current_) {
        if (state_ == State::Idle)
            emit idle();
        return;
    }
    request_ = current_->request();
    frame_ = request_.frame();
    result_ = ModbusResult{};
    lateMs_ = -1;
    // Attempts of earlier exchanges given up on count while the line still
    // owes their replies.
    if (!lateOwed())
        givenUp_.clear();
    othersReply_.clear();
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
    if (state_ != State::Idle)
        lookNow();
}

void ModbusClient::rearm() {
    // Where the connection does not tell of arrivals, the owner's ticks set
    // the pace; a wait for quiet after a give-up still ends on its own, with
    // nothing queued and the owner's timer stopped.
    const bool wakes = comm_.Notifies() || state_ == State::Settling;
    const std::optional<qint64> in = state_ != State::Idle && wakes ? deadlineIn() : std::nullopt;
    // The connection's quiet time (a short reply) or a held echo start is
    // its own to tell: it is due then.
    const int due = state_ != State::Idle && comm_.Notifies() ? comm_.MsUntilDue() : -1;
    qint64 soonest = -1;
    if (in)
        soonest = qMax<qint64>(1, *in);
    if (due > 0 && (soonest < 0 || due < soonest))
        soonest = due;
    if (soonest < 0) {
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
    wake_->setInterval(int(qMin<qint64>(soonest, 1 << 30)));
    wake_->setEnabled(true);
}

qint64 ModbusClient::since(qint32 tick) const {
    // 32-bit difference: right across a wrap of the tick count.
    return qint32(quint32(time_.GetTickCount()) - quint32(tick));
}

int ModbusClient::frameGapMs() const {
    // In whole ticks of a millisecond clock, 2 at least.
    return qMax(2, (frameGapUs() + 999) / 1000);
}

int ModbusClient::frameGapUs() const {
    // Modbus RTU ends a frame after 3.5 characters of silence (11 bits each
    // at most); above 19200 bit/s the gap is fixed at 1.75 ms.
    const qint32 baud = Global::CodeToBaud(comm_.BaudCode());
    if (baud <= 0 || baud > 19200)
        return 1750;
    return int(std::ceil(3.5 * 11 * 1e6 / baud));
}

qint64 ModbusClient::gapLeftUs() const {
    if (lastByteUs_) {
        if (const std::optional<qint64> now = time_.Micros())
            return frameGapUs() - (*now - *lastByteUs_);
    }
    return (frameGapMs() - since(lastByteTick_)) * 1000;
}

qint64 ModbusClient::gapLeftMs() const {
    const qint64 us = gapLeftUs();
    return lastByteUs_ ? us / 1000 : (us + 999) / 1000;
}

void ModbusClient::markLastByte(qint32 tick) {
    lastByteTick_ = tick;
    lastByteUs_ = time_.Micros();
}

int ModbusClient::silenceLimitMs() const {
    if (request_.replyStartMs < 0)
        return *request_.timeoutMs;
    // The request's time on the line and the reply's first byte, at the
    // line's settings, rounded up once.
    return int(std::ceil(comm_.WireMs(frame_.size() + 1) + request_.replyStartMs));
}

bool ModbusClient::lateOwed() {
    if (lateOpen_ != comm_.OpenCount()) {
        // A line opened afresh: what the old one owed is gone with it.
        lateOpen_ = comm_.OpenCount();
        late_.reset();
    }
    return late_.owed(time_.GetTickCount());
}

int ModbusClient::lateReplyWaitMs() {
    if (!lateOwed())
        return 0;
    return late_.msUntilClear(time_.GetTickCount());
}

std::optional<qint64> ModbusClient::deadlineIn() {
    switch (state_) {
    case State::Idle:
        return std::nullopt;
    case State::Settling:
        return lateReplyWaitMs();
    case State::AwaitingReply:
        return silenceLimitMs() - since(sentTick_);
    case State::Receiving:
        // Short of its length, a reply is judged at the connection's quiet
        // time (onQuiet). Whole, it is taken a frame gap after its last
        // byte; bytes that keep coming are judged at the time-out.
        if (buffer_.size() < expectedLength())
            return request_.isOthersReply(buffer_) ? std::optional<qint64>(gapLeftMs())
                                                   : std::nullopt;
        return qMin<qint64>(gapLeftMs(), *request_.timeoutMs - since(sentTick_));
    }
    return std::nullopt;
}

void ModbusClient::attempt() {
    // A reply given up on may still be on its way: wait it out before
    // sending, or it would be taken for this request's.
    if (lateOwed()) {
        state_ = State::Settling;
        if (poll_ && !poll_->Enabled())
            poll_->setEnabled(true);
        return;
    }
    send();
}

void ModbusClient::send() {
    const QPointer<ModbusReply> ticket = current_;
    // Whatever is on hand belongs to no request of ours: an answer too late
    // for an earlier request, or noise. Dropped in the port as well.
    comm_.ClearInput();
    if (!ticket || ticket != current_)
        return; // the port went away, and the exchange is over
    buffer_.clear();
    ++result_.attempts;
    result_.replyAfterMs = -1;
    state_ = State::AwaitingReply;
    sentTick_ = time_.GetTickCount();
    markLastByte(sentTick_);
    const bool whole = comm_.SendData(frame_);
    if (!ticket || ticket != current_)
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
    if (state_ == State::Idle || comm_.DataLen() <= 0)
        return;
    const QByteArray bytes = comm_.GetData();
    const qint32 now = time_.GetTickCount();
    if (state_ == State::Settling) {
        // A reply given up on, or more of one: the quiet starts afresh.
        if (late_.bytesCame(now) && gapLeftUs() <= 0)
            lateReplyAt(now);
        markLastByte(now);
        emit late(bytes);
        return;
    }
    if (buffer_.isEmpty()) {
        firstByteTick_ = now;
        state_ = State::Receiving;
    }
    buffer_ += bytes;
    markLastByte(now);
    emit received(bytes);
}

int ModbusClient::expectedLength() const {
    return ModbusFraming::expectedReplyFrameLength(buffer_, request_.function, request_.count);
}

void ModbusClient::onTick() {
    take();
    step();
}

void ModbusClient::step() {
    if (stepping_)
        return;
    stepping_ = true;
    const auto done = qScopeGuard([this] {
        stepping_ = false;
        rearm();
    });
    const std::optional<qint64> in = deadlineIn();
    switch (state_) {
    case State::Idle:
        return;
    case State::Settling:
        if (late_.stuck(time_.GetTickCount()) && current_) {
            // A line that never falls quiet gets no request on it.
            finish(ModbusResult::Status::BadReply,
                   QStringLiteral("the line does not fall quiet: bytes keep coming"));
            return;
        }
        if (in && *in > 0)
            return;
        if (current_) {
            // Attempts of earlier exchanges are owed nothing once the line
            // is clear; this exchange's own still tell how late replies come.
            if (result_.attempts == 0)
                givenUp_.clear();
            send();
        } else {
            state_ = State::Idle;
            next();
        }
        return;
    case State::AwaitingReply:
        if (in && *in <= 0)
            timedOut();
        return;
    case State::Receiving:
        if (!dropOthersReply() && buffer_.size() >= expectedLength())
            judge();
        return;
    }
}

bool ModbusClient::dropOthersReply() {
    // A whole frame that answers another request, a frame gap after it: a
    // late reply of a station or request given up on. This request's reply
    // may still come.
    if (gapLeftUs() > 0 || !request_.isOthersReply(buffer_))
        return false;
    emit late(buffer_);
    othersReply_ = FrameCodec::GetHEXString(buffer_.left(64));
    buffer_.clear();
    state_ = State::AwaitingReply;
    return true;
}

void ModbusClient::lateReplyAt(qint32 tick) {
    if (givenUp_.isEmpty())
        return;
    const qint32 sentAt = givenUp_.takeFirst();
    lateMs_ = int(qint32(quint32(tick) - quint32(sentAt)));
    // The attempts given up on after it may be answered as late: their
    // replies are waited out before anything else goes out.
    if (!givenUp_.isEmpty())
        late_.owe(time_.GetTickCount(), qint32(quint32(givenUp_.last()) + quint32(lateMs_) +
                                               quint32(*request_.timeoutMs)));
}

void ModbusClient::judge(bool lineQuiet) {
    // The reply is taken once the line has been quiet for a frame gap after
    // it: bytes past its length mean it is not this request's reply alone.
    // Bytes that keep coming are judged at the time-out.
    const bool quiet = lineQuiet || gapLeftUs() <= 0;
    if (!quiet && (buffer_.size() == expectedLength() || since(sentTick_) < *request_.timeoutMs))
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
        finish(result_.status);
}

bool ModbusClient::takeAfterStray() {
    const qsizetype stray = request_.strayBeforeReply(buffer_);
    if (stray <= 0)
        return false;
    emit noise(buffer_.left(stray));
    if (accept(buffer_.mid(stray)))
        finish(result_.status);
    return true;
}

void ModbusClient::timedOut() {
    // The reply given up on gets the window to come and be dropped, unless
    // the request said its replies tell themselves apart.
    const int window = *request_.lateReplyWaitMs;
    if (window > 0) {
        givenUp_.append(sentTick_);
        lateOwed(); // a line opened since owes nothing of before
        late_.gaveUp(time_.GetTickCount(), window);
    }
    QString message = QStringLiteral("no reply within %1 ms").arg(silenceLimitMs());
    if (!othersReply_.isEmpty())
        message += QStringLiteral(" (only a reply to another request came: %1)").arg(othersReply_);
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
    if (state_ != State::Receiving || buffer_.isEmpty()) {
        step();
        return;
    }
    const auto rearmAfter = qScopeGuard([this] { rearm(); });
    if (dropOthersReply())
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
    late_.reset();
    if (current_) {
        finish(ModbusResult::Status::PortLost, QStringLiteral("the port went away"));
        return;
    }
    state_ = State::Idle;
    rearm();
}

bool ModbusClient::accept(const QByteArray& reply) {
    if (const QString fault = request_.replyFault(reply); !fault.isEmpty()) {
        failAttempt(ModbusResult::Status::BadReply, fault);
        return false;
    }
    result_.station = quint8(reply[0]);
    result_.reply = reply;
    result_.replyAfterMs = int(qint32(quint32(firstByteTick_) - quint32(sentTick_)));
    if (quint8(reply[1]) & Modbus::kExceptionFlag) {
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
    if (current_ && !current_->isCancelled() && result_.attempts <= *request_.retries) {
        attempt();
        return;
    }
    finish(status, message);
}

void ModbusClient::finish(ModbusResult::Status status, const QString& message) {
    result_.status = status;
    if (!message.isEmpty())
        result_.message = message;
    if (result_.replyAfterMs < 0 && !buffer_.isEmpty())
        result_.replyAfterMs = int(qint32(quint32(firstByteTick_) - quint32(sentTick_)));
    if (!result_.reply.isEmpty() && !givenUp_.isEmpty()) {
        // This reply may answer an attempt given up on, with this attempt's
        // still to come, as late: the next request waits for it.
        givenUp_.append(sentTick_);
        lateReplyAt(firstByteTick_);
    }
    buffer_.clear();
    pollFast(false);
    // The line stays the master's while a reply given up on may come.
    state_ = comm_.PortOpen() && lateOwed() ? State::Settling : State::Idle;
    const QPointer<ModbusReply> ticket = current_;
    current_ = nullptr;
    rearm();
    const ModbusResult result = result_;
    const QPointer<ModbusClient> self(this);
    // What watches the line first: a reply is logged before its owner acts
    // on it and sends the next request.
    emit finished(result);
    if (!self)
        return;
    if (ticket) {
        ticket->result_ = result;
        ticket->finished_ = true;
        if (!ticket->isCancelled())
            emit ticket->finished(result);
        if (!self)
            return;
        if (ticket)
            ticket->deleteLater();
    }
    next();
}
