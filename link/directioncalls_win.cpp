// DirectionCalls on a Windows COM port's handle. Windows has no RS-485 mode
// of its own; what drivers offer is the RTS toggle of the DCB, which raises
// RTS while the driver sends and drops it once its last byte has gone.
#include "linedirection.h"

#include <windows.h>

namespace {
class CommCalls final : public DirectionCalls {
public:
    explicit CommCalls(HANDLE handle) : handle_(handle) {}

    int getRs485(Rs485Config&) override { return kNoSuchCall; }
    int setRs485(const Rs485Config&) override { return kNoSuchCall; }
    int setRts(bool high) override {
        return ::EscapeCommFunction(handle_, high ? SETRTS : CLRRTS) ? 0 : int(::GetLastError());
    }
    int driverToggle() override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb))
            return int(::GetLastError());
        dcb.fRtsControl = RTS_CONTROL_TOGGLE;
        // Drivers without the toggle refuse the DCB; some take it and keep
        // their own: only a read-back tells.
        if (!::SetCommState(handle_, &dcb))
            return int(::GetLastError());
        DCB back{};
        back.DCBlength = sizeof back;
        if (!::GetCommState(handle_, &back))
            return int(::GetLastError());
        return back.fRtsControl == RTS_CONTROL_TOGGLE ? 0 : int(ERROR_NOT_SUPPORTED);
    }
    // Windows tells the bytes still queued, never the shift register: the
    // switch waits with FlushFileBuffers, which returns once the driver has
    // sent them.
    int transmitterEmpty(bool&) override { return kNoSuchCall; }
    int drain() override { return ::FlushFileBuffers(handle_) ? 0 : int(::GetLastError()); }

private:
    HANDLE handle_;
};
} // namespace

std::unique_ptr<DirectionCalls> DirectionCalls::onDevice(qintptr handle) {
    return std::make_unique<CommCalls>(reinterpret_cast<HANDLE>(handle));
}

DirectionCalls::Support DirectionCalls::supportOf(const QString&) {
    return Support::None; // no RS-485 mode of the system's; the toggle shows once opened
}

QString DirectionCalls::nameOf(DirectionReport::Call call) {
    switch (call) {
    case DirectionReport::Call::None:
    case DirectionReport::Call::GetRs485:
    case DirectionReport::Call::SetRs485:
        return {};
    case DirectionReport::Call::RaiseRts:
        return QStringLiteral("EscapeCommFunction(SETRTS)");
    case DirectionReport::Call::LowerRts:
        return QStringLiteral("EscapeCommFunction(CLRRTS)");
    }
    return {};
}
