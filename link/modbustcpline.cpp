#include "modbustcpline.h"

#include "portlayer.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcGateway, "velkor.gateway")

namespace {
// What one read takes from the connection at most: more than a reply can be.
constexpr int kChunk = 1024;
// Bytes of the gateway's that make no frame are held this far at most.
constexpr qsizetype kMaxPending = 16 * 1024;
} // namespace

ModbusTcpLine::ModbusTcpLine(std::unique_ptr<NetworkLine> tcp, QString where)
    : tcp_(std::move(tcp)), where_(std::move(where)) {}

int ModbusTcpLine::open() {
    in_.clear();
    rtu_.clear();
    return tcp_->open();
}

int ModbusTcpLine::write(const char* buf, int len, qint32 timeoutMs) {
    const auto request = Mbap::fromRtu(QByteArrayView(buf, len), quint16(transaction_ + 1));
    if (!request)
        return len;
    transaction_ = request->transaction;
    // A reply still unread belongs to an earlier request.
    rtu_.clear();
    const QByteArray bytes = Mbap::frame(request->transaction, request->unit, request->pdu);
    const int result = tcp_->write(bytes.constData(), int(bytes.size()), timeoutMs);
    return result == bytes.size() ? len : result;
}

void ModbusTcpLine::takeFrames() {
    Mbap::Frame frame;
    for (;;) {
        switch (Mbap::take(in_, frame)) {
        case Mbap::Take::NeedMore:
            if (in_.size() > kMaxPending)
                in_.clear();
            return;
        case Mbap::Take::Bad:
            // No header to follow: what came is dropped, and the next
            // request's reply starts afresh.
            qCInfo(lcGateway, "the gateway at %s sent bytes that are no Modbus TCP frame; dropped",
                   qUtf8Printable(where_));
            in_.clear();
            return;
        case Mbap::Take::Frame:
            break;
        }
        if (frame.transaction != transaction_)
            continue; // late: its request was given up on
        if (const quint8 code = Mbap::noAnswerException(frame.pdu)) {
            qCInfo(lcGateway, "the gateway at %s says station %d %s (exception 0x%02X: %s)",
                   qUtf8Printable(where_), frame.unit,
                   code == Mbap::kPathUnavailable ? "cannot be reached" : "did not respond", code,
                   code == Mbap::kPathUnavailable ? "gateway path unavailable"
                                                  : "gateway target device failed to respond");
            continue;
        }
        rtu_ += Mbap::toRtu(frame);
    }
}

int ModbusTcpLine::read(char* buf, int len) {
    int result = 0;
    char chunk[kChunk];
    while ((result = tcp_->read(chunk, kChunk)) > 0)
        in_.append(chunk, result);
    takeFrames();
    const int n = int(qMin<qsizetype>(len, rtu_.size()));
    if (n > 0) {
        std::memcpy(buf, rtu_.constData(), size_t(n));
        rtu_.remove(0, n);
        return n;
    }
    return result < 0 ? result : 0;
}
