#include "modbusclient.h"

#include "ccomm.h"
#include "framecodec.h"
#include "timebase.h"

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
    return {station, kReadHolding, address, count, {}};
}

ModbusRequest ModbusRequest::writeOne(quint8 station, quint16 address, quint16 value) {
    return {station, kWriteSingle, address, 1, {value}};
}

ModbusRequest ModbusRequest::writeMany(quint8 station, quint16 address,
                                       const QList<quint16>& values) {
    return {station, kWriteMultiple, address, quint16(values.size()), values};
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

ModbusClient::ModbusClient(cComm& comm, LentTimer& poll, TimeBase& time, Lending lending,
                           QObject* parent)
    : QObject(parent), comm_(comm), time_(time), poll_(&poll) {
    if (lending == Lending::LendToComm)
        comm_.InitObject(&poll);
    connect(&poll, &LentTimer::Timer, this, &ModbusClient::onTick);
    connect(&comm_, &cComm::OnComm, this, &ModbusClient::onQuiet);
    connect(&comm_, &cComm::OnLost, this, &ModbusClient::onLost);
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
    if (!comm_.PortOpen()) {
        finish(ModbusResult::Status::NotOpen, QStringLiteral("the port is not open"));
        return;
    }
    attempt();
}

void ModbusClient::attempt() {
    // Whatever is on hand belongs to no request of ours: an answer too late
    // for the last attempt, or noise.
    if (comm_.DataLen() > 0)
        comm_.GetData();
    buffer_.clear();
    ++result_.attempts;
    sentTick_ = time_.GetTickCount();
    const quint64 exchange = exchange_;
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
    emit received(bytes);
}

int ModbusClient::expectedLength() const {
    if (buffer_.size() >= 2 && (quint8(buffer_[1]) & 0x80))
        return kExceptionLength;
    return request_.replyLength();
}

void ModbusClient::onTick() {
    take();
    if (!busy_)
        return;
    if (buffer_.size() >= expectedLength()) {
        if (accept(buffer_.left(expectedLength())))
            finish(result_.status);
        return;
    }
    // The time-out is for silence. A reply under way is left to the quiet
    // time (onQuiet): a retry now would be written over the rest of it.
    if (!buffer_.isEmpty())
        return;
    // Unsigned 32-bit difference: right across a wrap of the tick count.
    const quint32 elapsed = quint32(time_.GetTickCount()) - quint32(sentTick_);
    if (elapsed >= quint32(timeoutMs_))
        failAttempt(ModbusResult::Status::NoReply,
                    QStringLiteral("no reply within %1 ms").arg(timeoutMs_));
}

void ModbusClient::onQuiet() {
    // The line has been quiet for the connection's quiet time after some
    // bytes: a reply shorter than expected is all there will be.
    take();
    if (!busy_ || buffer_.isEmpty())
        return;
    if (buffer_.size() >= expectedLength()) {
        if (accept(buffer_.left(expectedLength())))
            finish(result_.status);
        return;
    }
    failAttempt(ModbusResult::Status::BadReply, QStringLiteral("incomplete reply: %1 of %2 bytes")
                                                    .arg(buffer_.size())
                                                    .arg(expectedLength()));
}

void ModbusClient::onLost() {
    if (busy_)
        finish(ModbusResult::Status::PortLost, QStringLiteral("the port went away"));
}

bool ModbusClient::accept(const QByteArray& reply) {
    const auto damaged = [this](const QString& why) {
        failAttempt(ModbusResult::Status::BadReply, why);
        return false;
    };
    if (!FrameCodec::CheckCRC(reply, qint16(reply.size())))
        return damaged(
            QStringLiteral("reply with a bad CRC: %1").arg(FrameCodec::GetHEXString(reply)));
    const quint8 station = quint8(reply[0]);
    // At station 0 any module answers, with its own address.
    if (request_.station != 0 && station != request_.station)
        return damaged(
            QStringLiteral("reply from station %1, not %2").arg(station).arg(request_.station));
    const quint8 function = quint8(reply[1]);
    if ((function & 0x7F) != request_.function)
        return damaged(QStringLiteral("reply for function %1, not %2")
                           .arg(function & 0x7F)
                           .arg(request_.function));
    result_.station = station;
    result_.reply = reply;
    if (function & 0x80) {
        result_.exceptionCode = quint8(reply[2]);
        result_.status = ModbusResult::Status::Exception;
        result_.message = QStringLiteral("the module refused the request: %1")
                              .arg(exceptionText(result_.exceptionCode));
        return true;
    }
    if (request_.function == ModbusRequest::kReadHolding) {
        if (quint8(reply[2]) != 2 * request_.count)
            return damaged(QStringLiteral("reply with %1 data bytes, not %2")
                               .arg(quint8(reply[2]))
                               .arg(2 * request_.count));
        result_.registers.clear();
        for (int i = 0; i < request_.count; ++i)
            result_.registers.append(wordAt(reply, 3 + 2 * i));
    } else if (reply.mid(2, 4) != frame_.mid(2, 4)) {
        // A write is answered by an echo of its address and value (or count).
        return damaged(QStringLiteral("write answered by %1").arg(FrameCodec::GetHEXString(reply)));
    }
    result_.status = ModbusResult::Status::Ok;
    result_.message.clear(); // an earlier attempt's complaint is moot
    return true;
}

void ModbusClient::failAttempt(ModbusResult::Status status, const QString& message) {
    if (result_.attempts <= retries_) {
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
    buffer_.clear();
    const ModbusResult result = result_;
    emit finished(result);
}
