// Which way an RS-485 line carries: who switches its transceiver from
// receiving to sending and back.
//
// - adapter: the adapter switches by itself (most USB adapters sense the
//   data); the port keeps RTS on from the open.
// - kernel: Linux's RS-485 mode: the UART's driver raises RTS for every
//   frame and drops it when the last stop bit has left.
// - rts / rts-low: this program raises (or lowers) RTS, writes, waits until
//   the transmitter is empty, then releases it.
//
// DirectionSwitch holds the rule; the calls it makes on the device go
// through DirectionCalls, so that the order, the delays and the release are
// followed in virtual time.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

struct LineDirection {
    enum class Mode { Adapter, Kernel, Rts, RtsLow };
    // The kernel refuses longer delays (RS485_MAX_RTS_DELAY), and a master
    // that waits longer misses a module's reply.
    static constexpr int kMaxDelayMs = 100;

    Mode mode = Mode::Adapter;
    int beforeMs = 0; // after RTS is raised, before the first byte
    int afterMs = 0;  // after the last stop bit, before RTS is released

    // "adapter", "kernel", "rts", "rts-low".
    static std::optional<Mode> modeOf(const QString& name);
    static QString nameOf(Mode mode);
    // "BEFORE,AFTER" in whole milliseconds, each 0 to kMaxDelayMs.
    static std::optional<LineDirection> withDelays(LineDirection d, const QString& text);
    // "rts", "rts 2,1": how a setting is stored; nothing for other text.
    QString text() const;
    static std::optional<LineDirection> fromText(const QString& text);

    bool operator==(const LineDirection&) const = default;
};

// The driver's RS-485 configuration, as struct serial_rs485 has it: the
// flag bits, and the delays in milliseconds.
struct Rs485Config {
    static constexpr quint32 kEnabled = 1u << 0;      // SER_RS485_ENABLED
    static constexpr quint32 kRtsOnSend = 1u << 1;    // SER_RS485_RTS_ON_SEND
    static constexpr quint32 kRtsAfterSend = 1u << 2; // SER_RS485_RTS_AFTER_SEND
    static constexpr quint32 kRxDuringTx = 1u << 4;   // SER_RS485_RX_DURING_TX

    quint32 flags = 0;
    quint32 beforeMs = 0;
    quint32 afterMs = 0;

    bool has(quint32 flag) const { return (flags & flag) != 0; }
    bool operator==(const Rs485Config&) const = default;
};

// What a port's driver made of the direction asked of it at open.
struct DirectionReport {
    enum class Refusal {
        None,
        NoRs485Mode, // the driver has no RS-485 mode (refused the call named)
        NotEnabled,  // it took the configuration and left the mode off
        NoRtsLine,   // the device has no RTS line to switch (a pseudo-terminal)
        NotOnThisOs, // kernel: Linux's, not this system's
        NetworkPort, // a device server switches its own line
        Failed,      // the call named failed otherwise
    };
    // The calls made on the device, to name a refused one.
    enum class Call { None, GetRs485, SetRs485, RaiseRts, LowerRts };

    LineDirection asked;
    Refusal refusal = Refusal::None;
    Call call = Call::None; // the refused call
    int error = 0;          // its system error number (errno, or GetLastError)
    // kernel: what the driver holds after the change, as read back.
    Rs485Config accepted;
    // rts on Windows: the driver's own RTS toggle switches, not the program.
    bool driverToggles = false;

    bool refused() const { return refusal != Refusal::None; }
    // For people, in English (velkor-cli, the layer's open error): the
    // refusal's reason, or what the driver accepted.
    QString refusalText() const;
    QString acceptedText() const;
};

// The calls on one open device. Results are 0, or the system's error
// number of the refused call.
class DirectionCalls {
public:
    // A result for a call this system does not have.
    static constexpr int kNoSuchCall = -1;

    virtual ~DirectionCalls() = default;
    virtual int getRs485(Rs485Config& config) = 0;       // TIOCGRS485
    virtual int setRs485(const Rs485Config& config) = 0; // TIOCSRS485
    virtual int setRts(bool high) = 0;                   // TIOCMBIS / TIOCMBIC
    // Windows: the driver raises RTS while it sends (RTS_CONTROL_TOGGLE).
    virtual int driverToggle() = 0;
    // Whether the transmitter, shift register included, is empty
    // (TIOCSERGETLSR's TIOCSER_TEMT); an error where the driver cannot tell.
    virtual int transmitterEmpty(bool& empty) = 0;
    // Waits until the driver has sent everything (tcdrain).
    virtual int drain() = 0;
    // The steady clock and a sleep of this thread, unless a test's device
    // keeps its own time.
    virtual qint64 nowUs();
    virtual void sleepUs(qint64 us);

    // The system's calls on an open device's handle (a file descriptor, or
    // a Windows HANDLE): directioncalls.cpp and its _win twin.
    static std::unique_ptr<DirectionCalls> onDevice(qintptr handle);
    // What a listing says of a device's RS-485 mode, opening it briefly.
    enum class Support { Unknown, None, Off, On };
    static Support supportOf(const QString& device);
    // The system's name of a call: "TIOCGRS485", "EscapeCommFunction(SETRTS)" ...
    static QString nameOf(DirectionReport::Call call);
};

class DirectionSwitch {
public:
    // How often the transmitter is looked at while a frame leaves: a tenth
    // of a character at 9600 bit/s, and below the 1.75 ms a module may wait
    // before it answers at the higher rates.
    static constexpr qint64 kEmptyPollUs = 100;

    DirectionSwitch(std::unique_ptr<DirectionCalls> calls, const LineDirection& direction);
    // Gives a kernel mode's configuration back as found.
    ~DirectionSwitch();

    // At open, before anything is sent: the mode set up, or refused.
    const DirectionReport& engage();
    // Sends one frame: write hands its bytes to the driver (the count, or a
    // negative PortResult); the transmitter is waited for at most timeoutMs.
    // The count, or a negative PortResult.
    int send(const std::function<int()>& write, int timeoutMs);
    const DirectionReport& report() const { return report_; }

private:
    bool softwareSwitch() const;
    // Until the last stop bit has left: TIOCSERGETLSR, or tcdrain where the
    // driver cannot tell. False when the deadline passed first.
    bool waitEmpty(qint64 deadlineUs);

    std::unique_ptr<DirectionCalls> calls_;
    DirectionReport report_;
    std::optional<Rs485Config> found_; // kernel: the driver's configuration before ours
    bool lsrRefused_ = false;
};
