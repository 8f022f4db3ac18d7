#include "ccomm.h"

#include "global.h"

#include <QScopeGuard>

namespace {
// Floors of the write time-outs, also used when the port reports no bit rate.
constexpr qint32 kOpenWriteTimeoutFloor = 100;
constexpr qint32 kSendWriteTimeoutFloor = 512;
} // namespace

cComm::cComm(PortLayer& sio, TimeBase& time, QObject* parent)
    : QObject(parent), sio_(sio), time_(time) {
    ReadBuf.resize(kReadBufSize);
    DataBuf.fill('\0', kDataBufSize);
}

cComm::~cComm() {
    if (oTimer)
        oTimer->setEnabled(false);
    CloseComm();
}

void cComm::InitObject(LentTimer* oFrmTimer) {
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    oTimer->setEnabled(false);
    oTimer->setInterval(50);
    connect(oTimer, &LentTimer::Timer, this, &cComm::oTimer_Timer);
}

qint32 cComm::GetComPortList(QList<qint32>& outComPortList) {
    outComPortList = QList<qint32>(kMaxPortNumber, 0);
    qint32 n = 0;
    const QList<int> results = sio_.sio_probeAll(kMaxPortNumber);
    for (int p = 1; p <= kMaxPortNumber; ++p) {
        if (results.value(p - 1, PortNotFound) == PortOk)
            outComPortList[n++] = p;
    }
    return n;
}

void cComm::SetDirection(qint32 port, const LineDirection& direction) {
    if (direction == LineDirection())
        directions_.remove(port);
    else
        directions_.insert(port, direction);
}

qint32 cComm::OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity) {
    OpenHung_ = false;
    OpenNoDirection_ = false;
    if (PortOpen_)
        return 2;
    PortNo_ = ComPort;
    BaudCode_ = qint16(Global::BaudToCode(Baudrate));
    if (StopBit == 0 || StopBit == 1)
        StopBitsCode_ =
            PortLine::row(StopBit == 1 ? PortLine::StopBits::Two : PortLine::StopBits::One)
                .layerCode;
    // Parity takes the module's codes: 0 none, 1 odd, 2 even.
    if (const auto parity = PortLine::parityOfModule(Parity))
        ParityCode_ = PortLine::row(*parity).layerCode;
    if (BaudCode_ == -1)
        return 3;

    if (oTimer)
        oTimer->setEnabled(false);
    const int opened = sio_.sio_open(PortNo_);
    OpenHung_ = opened == PortHung;
    if (opened != PortOk) {
        sio_.sio_close(PortNo_);
        return 1;
    }
    if (!ApplyPortSettings()) {
        sio_.sio_close(PortNo_);
        return 1;
    }
    PortOpen_ = true;
    ++OpenCount_;
    Notifies_ = sio_.sio_notify(PortNo_, [this] {
        if (PortOpen_)
            emit OnArrival();
    });
    echo_.drop();
    echo_.setEcho(learned_.value(PortNo_, EchoCanceller::Echo::Unknown));
    if (oTimer)
        oTimer->setEnabled(true);
    if (sio_.sio_parityDropped(PortNo_) && !parityTold_.contains(PortNo_)) {
        parityTold_.insert(PortNo_);
        emit OnParityDropped();
    }
    return 0;
}

qint32 cComm::currentBaud() {
    return sio_.sio_getbaud(PortNo_);
}

bool cComm::ApplyPortSettings() {
    if (sio_.sio_ioctl(PortNo_, BaudCode_, ParityCode_ | DataBitsCode | StopBitsCode_) != PortOk)
        return false;
    const int flowMode = (HwFlow == 1 ? 3 : 0) | (SwFlow == 1 ? 12 : 0);
    if (sio_.sio_flowctrl(PortNo_, flowMode) != PortOk)
        return false;
    if (sio_.sio_DTR(PortNo_, DtrState) != PortOk)
        return false;
    if (HwFlow == 0) {
        // Whoever switches the direction other than the adapter drives RTS.
        const LineDirection direction = directions_.value(PortNo_);
        if (direction.mode == LineDirection::Mode::Adapter) {
            if (sio_.sio_RTS(PortNo_, RtsState) != PortOk)
                return false;
        } else if (sio_.sio_direction(PortNo_, direction) != PortOk) {
            OpenNoDirection_ = true;
            return false;
        }
    }

    // Three character times, rounded, at least 100 ms; every table rate gets
    // the floor. A port that reports no rate also gets the floor.
    qint32 t = kOpenWriteTimeoutFloor;
    if (const qint32 baud = currentBaud(); baud > 0) {
        t = qint32(Global::RoundHalfEven(1000.0 / baud));
        if (t < 1)
            t = 1;
        t *= 3;
        if (t < kOpenWriteTimeoutFloor)
            t = kOpenWriteTimeoutFloor;
    }
    sio_.sio_SetWriteTimeouts(PortNo_, t);
    return true;
}

bool cComm::SendData(const QByteArray& arrData) {
    qint32 saved = 0;
    sio_.sio_GetWriteTimeouts(PortNo_, saved);

    // Room for 256 characters at one millisecond per character or more, twice
    // over: 512 ms from 1200 bit/s up, 853 ms at 600, 1707 ms at 300.
    qint32 t = kSendWriteTimeoutFloor;
    if (const qint32 baud = currentBaud(); baud > 0) {
        double x = 1000.0 / baud;
        if (x < 1)
            x = 1;
        t = qint32(Global::RoundHalfEven(x * 256 * 2));
    }
    sio_.sio_SetWriteTimeouts(PortNo_, t);
    // The echo, if the adapter sends one back, starts as the frame goes out.
    echo_.sent(arrData, time_.GetTickCount(), WireMs(arrData.size()));
    const int written = sio_.sio_write(PortNo_, arrData.constData(), int(arrData.size()));
    sio_.sio_SetWriteTimeouts(PortNo_, saved);
    emit OnSend(arrData);
    if (written == PortGone && PortOpen_)
        lost();
    return written == arrData.size();
}

std::optional<PortLine> cComm::Line() const {
    return PortLine::ofLayer(BaudCode_, ParityCode_ | DataBitsCode | StopBitsCode_);
}

double cComm::WireMs(qsizetype bytes) const {
    const std::optional<PortLine> line = Line();
    return line ? line->wireMs(bytes) : 0;
}

void cComm::noteEcho() {
    const EchoCanceller::Echo now = echo_.echo();
    learned_[PortNo_] = now;
    if (now == EchoCanceller::Echo::Yes && !echoTold_.value(PortNo_)) {
        echoTold_[PortNo_] = true;
        emit OnEcho();
    }
}

void cComm::store(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // Bytes beyond the accumulator's 20480 cells are dropped; they still
    // count as line activity, so the burst goes on.
    const int room = kDataBufSize - DataLen_;
    const int kept = int(qMin<qsizetype>(bytes.size(), room));
    for (int i = 0; i < kept; ++i)
        DataBuf[DataLen_++] = bytes[i];
    RecvIdle = false;
    LastRecvTick = time_.GetTickCount();
}

void cComm::lost() {
    // Another adapter may come under the same number.
    learned_.remove(PortNo_);
    echoTold_.remove(PortNo_);
    CloseComm();
    emit OnLost();
}

void cComm::oTimer_Timer() {
    const int age = sio_.sio_arrivalAge(PortNo_);
    const int n = sio_.sio_read(PortNo_, ReadBuf.data(), kReadBufSize);
    if (n == PortGone && PortOpen_)
        lost(); // bytes already in hand still complete as usual below
    if (n > 0) {
        // The adapter's echo is taken out before anyone sees the bytes: it
        // is neither an answer nor line activity.
        const qint32 now = time_.GetTickCount();
        const EchoCanceller::Echo before = echo_.echo();
        const qint32 arrived = qint32(quint32(now) - quint32(qMax(age, 0)));
        store(echo_.filter(ReadBuf.left(qMin(n, kReadBufSize)), arrived, age >= 0));
        if (echo_.echo() != before)
            noteEcho();
    } else if (echo_.holding()) {
        // The start of the request's bytes came back and the rest did not:
        // no echo after all, but what came, as it came.
        const qint32 heldTick = echo_.heldTick();
        if (quint32(time_.GetTickCount()) - quint32(heldTick) >= quint32(QuietTime / 2)) {
            store(echo_.release());
            LastRecvTick = heldTick;
        }
    }
    if (RecvIdle)
        return;
    // Unsigned 32-bit difference: right across a wrap of the tick count.
    const quint32 elapsed = quint32(time_.GetTickCount()) - quint32(LastRecvTick);
    if (elapsed > quint32(QuietTime)) {
        RecvIdle = true;
        emit OnComm();
    }
}

int cComm::MsUntilDue() {
    const quint32 now = quint32(time_.GetTickCount());
    int due = -1;
    const auto consider = [&](qint32 since, int after) {
        const int in = qMax(0, after - int(qMin<quint32>(now - quint32(since), 1u << 30)));
        if (due < 0 || in < due)
            due = in;
    };
    // As oTimer_Timer decides: OnComm once more than QuietTime has passed,
    // a held echo start after half of it.
    if (!RecvIdle)
        consider(LastRecvTick, QuietTime + 1);
    if (echo_.holding())
        consider(echo_.heldTick(), QuietTime / 2);
    return due;
}

QByteArray cComm::GetData() {
    // With nothing received since the last take, the serial library's
    // GetData hands back one byte all the same: the accumulator's first
    // cell, never cleared, so the first byte of the last burst taken (0 if
    // none ever came). Kept byte for byte. No caller takes it for a reply:
    // ModbusClient and the window's engine look at DataLen first (a single
    // byte fails the CRC check anyway), the engine's drops discard what they
    // take, and the scanner takes its answer only after OnComm reported one.
    QByteArray copy = DataBuf.left(DataLen_ == 0 ? 1 : DataLen_);
    DataLen_ = 0;
    return copy;
}

void cComm::ClearInput() {
    echo_.drop();
    if (PortOpen_ && sio_.sio_flush(PortNo_) == PortGone)
        lost();
    DataLen_ = 0;
    RecvIdle = true;
}

void cComm::CloseComm() {
    echo_.drop();
    Notifies_ = false;
    sio_.sio_close(PortNo_);
    PortOpen_ = false;
}
