// Follows the module to its new line settings across 重启模块. Just before
// the restart frame it reads the rate index, stop bits and parity the module
// has stored; when they differ from the port's it asks whether to reopen the
// port at them, and on yes reopens, selects them in the port panel, and
// reads the random ID to tell whether the module came back. Both reads
// borrow the line from the window's engine, after whatever reply the window
// or the trend waits for; the restart frame itself is the window's.
#pragma once

#include "linesettings.h"
#include "restartfollow.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class cComm;
class LentTimer;
class LineLease;
class ModbusClient;
class Prompter;
class RequestEngine;
class TimeBase;
class QWidget;
struct ModbusRequest;
struct ModbusResult;

struct FollowServices {
    cComm& comm;
    LentTimer& poll; // the window's poll timer, lent to comm already
    TimeBase& time;
    RequestEngine& engine;
    Prompter& prompter;
    QWidget* parent; // of the question
    std::function<void(const QString&)> monitor;
    std::function<void()> sendRestart; // the restart frame, as the button sends it
    std::function<void(bool)> hold;    // the window's commands wait meanwhile
    // The port panel shows the new settings.
    std::function<void(const LineSettings&)> reopened;
    std::function<void(quint16)> randomId; // the ID read after the reopen
};

class LineFollower : public QObject {
    Q_OBJECT
public:
    // How long the module gets to come back after the reopen: attempts of
    // kAnswerMs each.
    static constexpr int kAnswerMs = RestartFollow::kAnswerMs;
    static constexpr int kAttempts = RestartFollow::kAttempts;
    // The stored settings are read before the restart: a module that does
    // not answer gets its restart frame within a second.
    static constexpr int kStoredMs = kAnswerMs / 2;
    static constexpr int kStoredAttempts = 2;
    // How it is named while it has the line (the trend window's status).
    static QString lineName() { return QStringLiteral("重启模块"); }

    explicit LineFollower(const FollowServices& services, QObject* parent = nullptr);
    ~LineFollower() override;

    // 重启模块 was pressed.
    void restart();
    bool busy() const { return step_ != Step::Idle; }

    // The settings as the question names them, with the stop bits a port
    // is set to (1.5 is heard at 2).
    static QString describe(const LineSettings& line);

signals:
    // After the question: whether the port was reopened, and whether the module answered.
    void followed(bool reopened, bool answered);

private:
    enum class Step { Idle, ReadRate, ReadLine, ReadId };
    void onFinished(const ModbusResult& result);
    void sendAndAsk();
    // Takes the line for request as step; false (the window's commands no
    // longer held) while a scan or a dialog has it.
    bool ask(Step step, const ModbusRequest& request);
    // A read of the module's, with the time it gets to answer.
    ModbusRequest read(quint16 address, quint16 count, int timeoutMs, int attempts) const;

    FollowServices services_;
    std::unique_ptr<ModbusClient> client_;
    std::unique_ptr<LineLease> lease_;
    Step step_ = Step::Idle;
    quint8 station_ = 0;
    quint16 baudIndex_ = 0;
    bool known_ = false; // the stored settings were read
    LineSettings wanted_;
};
