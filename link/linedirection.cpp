/*
 * Parses and prints how an RS-485 line changes direction, and does the switching around each
 * write. engage() has to come before send(): it sets up the driver's mode or the RTS line through
 * DirectionCalls and records the outcome in report_, from which softwareSwitch() tells whether
 * send() must drive RTS itself. If so, send() sets RTS, writes, waits in waitEmpty() for the
 * transmitter and releases the line. The destructor puts back a driver configuration that engage()
 * replaced.
 */
#include "linedirection.h"

#include "portlayer.h"

#include <QStringList>

#include <chrono>
#include <thread>
#include <utility>

namespace {
struct ModeName {
    LineDirection::Mode mode;
    const char* name;
};
// modeOf() and nameOf() both read this table, which keeps text() and fromText() in step. A mode
// without a row would print as an empty name and could not be parsed.
constexpr ModeName kModeNames[] = {
    {LineDirection::Mode::Adapter, "adapter"},
    {LineDirection::Mode::Kernel, "kernel"},
    {LineDirection::Mode::Rts, "rts"},
    {LineDirection::Mode::RtsLow, "rts-low"},
};

std::optional<int> delayOf(const QString& text) {
    bool ok = false;
    // toInt clears ok for empty text, trailing characters and overflow, so these give no delay,
    // just as a value outside 0 to kMaxDelayMs does.
    const int ms = text.trimmed().toInt(&ok, 10);
    if (!ok || ms < 0 || ms > LineDirection::kMaxDelayMs)
        return std::nullopt;
    return ms;
}
} // namespace

std::optional<LineDirection::Mode> LineDirection::modeOf(const QString& name) {
    for (const ModeName& m : kModeNames) {
        if (name.trimmed() == QLatin1String(m.name))
            return m.mode;
    }
    return std::nullopt;
}

QString LineDirection::nameOf(Mode mode) {
    for (const ModeName& m : kModeNames) {
        if (m.mode == mode)
            return QLatin1String(m.name);
    }
    return {};
}

// Works on its own copy of d and carries the mode through unchanged. Both numbers are required:
// "5," splits into "5" and an empty part, which delayOf() refuses.
std::optional<LineDirection> LineDirection::withDelays(LineDirection d, const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 2)
        return std::nullopt;
    const auto before = delayOf(parts[0]);
    const auto after = delayOf(parts[1]);
    if (!before || !after)
        return std::nullopt;
    d.beforeMs = *before;
    d.afterMs = *after;
    return d;
}

QString LineDirection::text() const {
    QString t = nameOf(mode);
    // One delay that is set brings out both, since withDelays() accepts only a pair: Rts with 0
    // before and 2 after prints "rts 0,2".
    if (beforeMs || afterMs)
        t += QStringLiteral(" %1,%2").arg(beforeMs).arg(afterMs);
    return t;
}

std::optional<LineDirection> LineDirection::fromText(const QString& text) {
    // Runs of white space count as one space, but a space inside the delays makes a third part:
    // "rts 1, 2" is refused where "rts 1,2" is taken. Empty text leaves one empty part, which
    // modeOf() refuses.
    const QStringList parts = text.simplified().split(u' ');
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    LineDirection d;
    const auto mode = modeOf(parts[0]);
    if (!mode)
        return std::nullopt;
    d.mode = *mode;
    return parts.size() == 1 ? std::optional(d) : withDelays(d, parts[1]);
}

QString DirectionReport::refusalText() const {
    const QString why = error > 0 ? QStringLiteral(" (%1)").arg(qt_error_string(error)) : QString();
    const QString name = DirectionCalls::nameOf(call);
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::NoRs485Mode:
        return QStringLiteral("its driver has no RS-485 mode: it refuses %1%2").arg(name, why);
    case Refusal::NotEnabled:
        return QStringLiteral("its driver took the RS-485 configuration but left the mode off");
    case Refusal::NoRtsLine:
        return QStringLiteral("it has no RTS line to switch the direction with: its driver "
                              "refuses %1%2, as a pseudo-terminal's does")
            .arg(name, why);
    case Refusal::NotOnThisOs:
        return QStringLiteral("the kernel's RS-485 mode is Linux's; here rts uses the driver's "
                              "RTS toggle where it has one");
    case Refusal::NetworkPort:
        return QStringLiteral("a device server switches its own RS-485 line: use adapter");
    case Refusal::Failed:
        return QStringLiteral("%1 failed%2").arg(name, why);
    }
    return {};
}

QString DirectionReport::acceptedText() const {
    switch (asked.mode) {
    case LineDirection::Mode::Adapter:
        return QStringLiteral("the adapter switches the direction by itself");
    case LineDirection::Mode::Kernel: {
        // Shows where the driver changed a delay: with 50 asked and 10 held it reads "10 ms (50
        // asked)".
        const auto delay = [](quint32 got, int wanted) {
            return got == quint32(wanted) ? QStringLiteral("%1 ms").arg(got)
                                          : QStringLiteral("%1 ms (%2 asked)").arg(got).arg(wanted);
        };
        return QStringLiteral("the driver's RS-485 mode is on: RTS %1 while sending and %2 "
                              "after, %3 before sending and %4 after, %5 while sending")
            .arg(accepted.has(Rs485Config::kRtsOnSend) ? QStringLiteral("high")
                                                       : QStringLiteral("low"),
                 accepted.has(Rs485Config::kRtsAfterSend) ? QStringLiteral("high")
                                                          : QStringLiteral("low"),
                 delay(accepted.beforeMs, asked.beforeMs), delay(accepted.afterMs, asked.afterMs),
                 accepted.has(Rs485Config::kRxDuringTx) ? QStringLiteral("receiving")
                                                        : QStringLiteral("not receiving"));
    }
    case LineDirection::Mode::Rts:
    case LineDirection::Mode::RtsLow:
        if (driverToggles)
            return QStringLiteral("the driver's RTS toggle raises RTS while it sends");
        return QStringLiteral("this program %1 RTS to send and releases it once the transmitter "
                              "is empty, %2 ms before and %3 ms after")
            .arg(asked.mode == LineDirection::Mode::Rts ? QStringLiteral("raises")
                                                        : QStringLiteral("lowers"))
            .arg(asked.beforeMs)
            .arg(asked.afterMs);
    }
    return {};
}

qint64 DirectionCalls::nowUs() {
    using namespace std::chrono;
    // A steady clock does not jump when the system time is set, so the deadline that send()
    // derives from it holds.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void DirectionCalls::sleepUs(qint64 us) {
    // The sleep may last longer than us but not shorter, so the delays around a frame are
    // minimums.
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

DirectionSwitch::DirectionSwitch(std::unique_ptr<DirectionCalls> calls,
                                 const LineDirection& direction)
    : calls_(std::move(calls)) {
    // Only the wish is recorded here; the port stays untouched until engage().
    report_.asked = direction;
}

DirectionSwitch::~DirectionSwitch() {
    // The driver's mode is left as it was found: the next program on the
    // port may expect its own.
    if (found_)
        calls_->setRs485(*found_);
}

const DirectionReport& DirectionSwitch::engage() {
    using Call = DirectionReport::Call;
    using Refusal = DirectionReport::Refusal;
    const LineDirection& asked = report_.asked;
    const auto refuse = [this](Refusal refusal, Call call, int error) -> const DirectionReport& {
        report_.refusal = refusal;
        report_.call = call;
        // refusalText() prints a system error only when it is above 0, so a negative result is
        // stored as 0 and leaves no reason in parentheses.
        report_.error = qMax(error, 0);
        return report_;
    };
    switch (asked.mode) {
    case LineDirection::Mode::Adapter:
        return report_;
    case LineDirection::Mode::Kernel: {
        // Only what is asked changes; the rest of the driver's flags (bus
        // termination, addressing) and its other fields stay as they are.
        Rs485Config config;
        if (const int r = calls_->getRs485(config); r != 0)
            return r == DirectionCalls::kNoSuchCall
                       ? refuse(Refusal::NotOnThisOs, Call::None, 0)
                       : refuse(Refusal::NoRs485Mode, Call::GetRs485, r);
        Rs485Config wanted = config;
        // RTS goes high to send and, with kRtsAfterSend cleared below, low afterwards: the
        // transceiver needs opposite levels to turn round.
        wanted.flags |= Rs485Config::kEnabled | Rs485Config::kRtsOnSend;
        // Our own echo is not wanted: the transceiver's receiver stays off
        // while it drives the bus.
        wanted.flags &= ~(Rs485Config::kRtsAfterSend | Rs485Config::kRxDuringTx);
        wanted.beforeMs = quint32(asked.beforeMs);
        wanted.afterMs = quint32(asked.afterMs);
        // Drivers without the mode take the read (serial core answers it for
        // every UART) and refuse the write.
        if (const int r = calls_->setRs485(wanted); r != 0)
            return refuse(Refusal::NoRs485Mode, Call::SetRs485, r);
        // Set only once the driver has taken the new configuration, so after a refused write the
        // destructor restores nothing. It stays set when the read-back fails, because the driver
        // was changed by then.
        found_ = config;
        // The driver clamps and drops what its hardware cannot do: what it
        // holds now is what counts.
        if (const int r = calls_->getRs485(report_.accepted); r != 0)
            return refuse(Refusal::Failed, Call::GetRs485, r);
        if (!report_.accepted.has(Rs485Config::kEnabled))
            return refuse(Refusal::NotEnabled, Call::None, 0);
        return report_;
    }
    case LineDirection::Mode::Rts:
    case LineDirection::Mode::RtsLow:
        // The driver's toggle cannot wait before or after: with delays asked
        // the program switches.
        if (asked.mode == LineDirection::Mode::Rts && !asked.beforeMs && !asked.afterMs &&
            calls_->driverToggle() == 0) {
            // This turns softwareSwitch() off, so send() becomes a plain write and does not touch
            // RTS against the driver.
            report_.driverToggles = true;
            return report_;
        }
        // Receiving from the open on: RTS at its idle level.
        const bool idle = asked.mode == LineDirection::Mode::RtsLow;
        // The idle level is the opposite of the one send() transmits with: low for Rts, high for
        // RtsLow. The call also shows whether the port has an RTS line that can be switched at
        // all.
        if (const int r = calls_->setRts(idle); r != 0)
            return refuse(Refusal::NoRtsLine, idle ? Call::RaiseRts : Call::LowerRts, r);
        return report_;
    }
    return report_;
}

// After a refusal this is false as well, so send() then writes without switching anything.
bool DirectionSwitch::softwareSwitch() const {
    const LineDirection::Mode mode = report_.asked.mode;
    return (mode == LineDirection::Mode::Rts || mode == LineDirection::Mode::RtsLow) &&
           !report_.driverToggles && !report_.refused();
}

// With the software switch, RTS must stay at its sending level until the last bit is out;
// releasing it right after write() would cut off bytes still queued in the driver.
int DirectionSwitch::send(const std::function<int()>& write, int timeoutMs) {
    if (!softwareSwitch())
        return write();
    const bool sending = report_.asked.mode == LineDirection::Mode::Rts;
    if (calls_->setRts(sending) != 0) {
        // Tries to return the line to receiving in case the failed call had an effect; the result
        // no longer matters.
        calls_->setRts(!sending);
        return PortFailed; // nothing sent: a frame onto a bus we do not drive is lost
    }
    if (report_.asked.beforeMs > 0)
        calls_->sleepUs(qint64(report_.asked.beforeMs) * 1000);
    // Taken after the lead delay, so beforeMs does not use up the timeout, while the time spent in
    // write() does: with 100 ms allowed and 30 ms in write(), 70 ms remain for polling. A negative
    // timeout counts as 0.
    const qint64 deadline = calls_->nowUs() + qint64(qMax(timeoutMs, 0)) * 1000;
    const int written = write();
    // Also after a failed write: what did reach the driver goes out first.
    const bool empty = waitEmpty(deadline);
    if (report_.asked.afterMs > 0)
        calls_->sleepUs(qint64(report_.asked.afterMs) * 1000);
    // Reached after a failed write or a timeout too, since a line left at the sending level would
    // keep the bus driven and block replies.
    calls_->setRts(!sending);
    // A failed write keeps its own code; the timeout is reported only when write() succeeded but
    // the bytes were not confirmed as gone.
    if (written >= 0 && !empty)
        return PortWriteTimeout;
    return written;
}

// Polls the transmitter while the driver can answer, and otherwise relies on drain(). The deadline
// bounds the polling only; drain() is not given it.
bool DirectionSwitch::waitEmpty(qint64 deadlineUs) {
    while (!lsrRefused_) {
        bool empty = false;
        if (calls_->transmitterEmpty(empty) != 0) {
            // Asked once per port: a driver that cannot tell never will.
            lsrRefused_ = true;
            break;
        }
        // Tested ahead of the deadline, so a transmitter found empty counts as success even when
        // time has just run out, and a timeout of 0 still gets one look.
        if (empty)
            return true;
        if (calls_->nowUs() >= deadlineUs)
            return false;
        // RTS can be released about one poll interval late, which has to stay short against the
        // module's turnaround before it replies.
        calls_->sleepUs(kEmptyPollUs);
    }
    // tcdrain returns once the driver has sent all; drivers that know the
    // transmitter (the 8250's) wait for it too.
    return calls_->drain() == 0;
}
