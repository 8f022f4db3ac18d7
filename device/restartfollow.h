// Restarting a module and following it to the line settings it comes back
// with: the restart frame, the line reopened at the new settings, then the
// random ID read again, which a module draws afresh at every start. The one
// rule for velkor-cli restart, the window's 重启模块 and commissioning.
#pragma once

#include "linesettings.h"
#include "modbusclient.h"

#include <QObject>

#include <functional>

namespace RestartFollow {

// A restarted module gets kAnswerMs to answer at its new settings, kAttempts
// times over: it needs a moment to start.
constexpr int kAnswerMs = 1000;
constexpr int kAttempts = 3;

// The read of the random ID that tells whether the module at station came
// back, with the time a starting module gets.
ModbusRequest idRequest(quint8 station);

enum class Outcome {
    Back,          // it answers at the new settings with a new random ID
    RestartFailed, // the restart frame got no good reply
    LineLost,      // the port did not open at the new settings
    NoAnswer,      // nothing at the new settings
    NotRestarted,  // it answers with the random ID it had: it did not restart
};

// What the random ID read after the restart says, given the one before.
Outcome judge(const ModbusResult& idRead, quint16 idBefore);

} // namespace RestartFollow

// The whole follow over a ModbusClient, one request at a time.
class RestartFollower : public QObject {
    Q_OBJECT
public:
    struct Result {
        RestartFollow::Outcome outcome = RestartFollow::Outcome::NoAnswer;
        LineSettings next;    // the settings followed to
        quint16 randomId = 0; // the new one, when Back (or the old, NotRestarted)
        ModbusResult reply;   // of the request that failed
    };

    explicit RestartFollower(ModbusClient& client, QObject* parent = nullptr);

    // Opens the line at settings (the port stays the same); without it the
    // line is taken as following by itself (a test's fake line).
    void setLine(std::function<bool(const LineSettings&)> reopen) { reopen_ = std::move(reopen); }

    // Restarts the module at station, running at line, whose registers hold
    // the rate index, stop-bit and parity codes given; idBefore: its random
    // ID now. finished follows.
    void restart(quint8 station, const LineSettings& line, quint16 baudIndex, quint16 stopCode,
                 quint16 parityCode, quint16 idBefore);
    bool busy() const { return step_ != Step::Idle; }

signals:
    void finished(const RestartFollower::Result& result);

private:
    enum class Step { Idle, Restart, ReadId };
    void onFinished(const ModbusResult& result);
    void end(RestartFollow::Outcome outcome, const ModbusResult& reply = {});

    ModbusClient& client_;
    std::function<bool(const LineSettings&)> reopen_;
    Step step_ = Step::Idle;
    quint8 station_ = 0;
    LineSettings line_;
    Result result_;
    quint16 idBefore_ = 0;
};
