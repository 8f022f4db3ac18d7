/*
 * Works out when each byte would reach the host and holds it back until the virtual clock gets
 * there. sio_write returns at once and leaves echo and reply in inFlight_, each byte with its due
 * time. deliver() moves due bytes to host_, from where sio_read takes them; it runs when a read, a
 * flush, an age query or the arrival timer asks. One port is open at a time.
 */
#include "linemodel.h"

#include "global.h"
#include "portline.h"

#include <algorithm>
#include <cmath>

int LineModel::sio_open(int port) {
    if (open_ != 0)
        return PortOpenFailed;
    if (!openable.contains(port))
        return PortNotFound;
    open_ = port;
    if (busOutlivesPort) {
        // What reached the adapter while the port was closed is lost.
        const double now = double(clock_.now());
        std::erase_if(inFlight_, [now](const InFlight& b) { return b.readyMs <= now; });
    } else {
        inFlight_.clear();
    }
    host_.clear();
    arrived_ = nullptr;
    return PortOk;
}

int LineModel::sio_close(int port) {
    if (port != open_)
        return PortNotOpen;
    open_ = 0;
    if (!busOutlivesPort)
        inFlight_.clear();
    host_.clear();
    arrived_ = nullptr;
    // The timer object is kept for the next sio_notify, but must not fire for a closed port.
    if (arrival_)
        arrival_->setEnabled(false);
    return PortOk;
}

bool LineModel::sio_notify(int port, std::function<void()> arrived) {
    if (!notifies || port != open_ || open_ == 0)
        return false;
    arrived_ = std::move(arrived);
    if (!arrival_) {
        arrival_.reset(clock_.createTimer(nullptr));
        QObject::connect(arrival_.get(), &LentTimer::Timer, arrival_.get(), [this] {
            arrival_->setEnabled(false);
            // A read may have fetched the burst before the timer fired; the callback runs only if
            // this delivery added bytes.
            const qsizetype before = host_.size();
            deliver();
            armArrival();
            // A copy: the call may close the port.
            if (const auto arrived = arrived_; arrived && host_.size() > before)
                arrived();
        });
    }
    armArrival();
    return true;
}

double LineModel::nextBurstMs() const {
    if (inFlight_.empty())
        return 1e18;
    double burst = inFlight_.front().readyMs;
    // With a latency of 16 and the last burst at 100, a byte ready at 105 waits until 116, while
    // one ready at 130 goes at 130.
    if (adapter.latencyMs > 0)
        burst = std::max(burst, lastBurstMs_ + adapter.latencyMs);
    return burst;
}

void LineModel::armArrival() {
    if (!arrived_ || !arrival_)
        return;
    arrival_->setEnabled(false);
    if (inFlight_.empty())
        return;
    // Rounded up so that the timer does not fire ahead of the burst: from 10, a burst at 12.3 is
    // set 3 ms away.
    const double in = std::ceil(nextBurstMs() - double(clock_.now()));
    arrival_->setInterval(int(std::max(1.0, in)));
    arrival_->setEnabled(true);
}

int LineModel::sio_ioctl(int port, int baud, int mode) {
    if (port != open_ || open_ == 0)
        return PortNotOpen;
    rate_ = Global::CodeToBaud(baud);
    mode_ = mode;
    return rate_ > 0 ? PortOk : PortBadParameter;
}

qint32 LineModel::sio_getbaud(int port) {
    return port == open_ && open_ != 0 ? rate_ : PortNotOpen;
}

double LineModel::characterMs() const {
    PortLine line = PortLine::ofLayer(0, mode_).value_or(PortLine{});
    line.rate = rate_;
    return line.wireMs(1);
}

void LineModel::toHost(const QByteArray& bytes, double firstReadyMs) {
    const double c = characterMs();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        inFlight_.push_back({firstReadyMs + double(i) * c, bytes[i], rate_});
    // nextBurstMs() and deliver() look only at the front, so the queue must stay in time order; a
    // stable sort keeps bytes due at the same moment in the order they were added.
    std::stable_sort(inFlight_.begin(), inFlight_.end(),
                     [](const InFlight& a, const InFlight& b) { return a.readyMs < b.readyMs; });
    armArrival();
}

int LineModel::sio_write(int port, const char* buf, int len) {
    if (port != open_ || open_ == 0)
        return PortNotOpen;
    const QByteArray frame(buf, len);
    written << frame;
    const double now = double(clock_.now());
    const double c = characterMs();
    // The adapter's receiver hears each byte as it goes out.
    if (adapter.echo)
        toHost(frame, now + c);
    // With 1 ms per character, 8 bytes written at 100 echo from 101 to 108 and depart at 108; a
    // glitch comes at 109, and a reply after a 3 ms turnaround starts at 112.
    const double departure = now + double(len) * c;
    // The adapter's receiver sees one spurious character as its driver turns off.
    if (adapter.glitch)
        toHost(QByteArray(1, '\0'), departure + c);
    if (!module || port != modulePort || rate_ != moduleRate)
        return len;
    const QByteArray reply = module(frame);
    if (reply.isEmpty())
        return len;
    QByteArray out = reply;
    // The first reply gets 00 ff in front, the third ff, the fifth 00 ff again; even ones get
    // nothing. replies_ counts only while stray is on.
    if (adapter.stray && replies_++ % 2 == 0)
        out.prepend((replies_ / 2) % 2 ? QByteArray::fromHex("ff") : QByteArray::fromHex("00ff"));
    toHost(out, departure + adapter.turnaroundMs + c);
    return len;
}

void LineModel::deliver() {
    const double now = double(clock_.now());
    while (!inFlight_.empty()) {
        const double burst = nextBurstMs();
        if (burst > now)
            break;
        // The age counts from the burst, not from this call: a burst at 100 first polled at 130 is
        // already 30 ms old.
        if (host_.isEmpty())
            hostSinceMs_ = burst;
        while (!inFlight_.empty() && inFlight_.front().readyMs <= burst) {
            // Sent at another rate than the port's: framing errors, read as NULs.
            const bool garbled = busOutlivesPort && inFlight_.front().rate != rate_;
            host_ += garbled ? '\0' : inFlight_.front().byte;
            inFlight_.pop_front();
        }
        lastBurstMs_ = burst;
    }
}

int LineModel::sio_read(int port, char* buf, int len) {
    if (port != open_ || open_ == 0)
        return PortNotOpen;
    deliver();
    const int n = int(std::min<qsizetype>(len, host_.size()));
    std::copy_n(host_.constData(), n, buf);
    host_.remove(0, n);
    return n;
}

int LineModel::sio_flush(int port) {
    if (port != open_ || open_ == 0)
        return PortNotOpen;
    // Brings in what is due by now so that it is dropped as well; bytes still on the wire arrive
    // later.
    deliver();
    host_.clear();
    return PortOk;
}

int LineModel::sio_arrivalAge(int port) {
    if (port != open_ || open_ == 0)
        return -1;
    deliver();
    if (host_.isEmpty())
        return -1;
    return int(double(clock_.now()) - hostSinceMs_);
}
