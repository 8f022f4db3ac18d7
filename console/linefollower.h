// Follows the module to its new line settings across 重启模块. Just before
// the restart frame it reads the rate index, stop bits and parity the module
// has stored; when they differ from the port's it asks whether to reopen the
// port at them, and on yes reopens, selects them in the port panel, and
// reads the random ID to tell whether the module came back. Both reads
// borrow the line from the window's engine, after whatever reply the window
// or the trend waits for; the restart frame itself is the window's.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class cComm;
class LentTimer;
class ModbusClient;
class Prompter;
class RequestEngine;
class TimeBase;
class QWidget;
struct ModbusResult;

struct PortLine {
    qint32 rate = 9600;
    int stopBits = 1; // 1 or 2, as the port panel offers them
    int parity = 0;   // 0 none, 1 odd, 2 even
    bool operator==(const PortLine&) const = default;
};

struct FollowServices {
    cComm& comm;
    LentTimer& poll; // the window's poll timer, lent to comm already
    TimeBase& time;
    RequestEngine& engine;
    Prompter& prompter;
    QWidget* parent; // of the question
    std::function<QString()> stationText;
    std::function<void(const QString&)> monitor;
    std::function<void()> sendRestart;             // the restart frame, as the button sends it
    std::function<void(bool)> hold;                // the window's commands wait meanwhile
    std::function<void(const PortLine&)> reopened; // the port panel shows the new settings
    std::function<void(quint16)> randomId;         // the ID read after the reopen
};

class LineFollower : public QObject {
    Q_OBJECT
public:
    // How long the module gets to come back after the reopen: attempts of
    // kAnswerMs each.
    static constexpr int kAnswerMs = 1000;
    static constexpr int kAttempts = 3;
    // How it is named while it has the line (the trend window's status).
    static QString lineName() { return QStringLiteral("重启模块"); }

    explicit LineFollower(const FollowServices& services, QObject* parent = nullptr);
    ~LineFollower() override;

    // 重启模块 was pressed.
    void restart();
    bool busy() const { return step_ != Step::Idle; }

    // The port's line settings now.
    static PortLine portLine(const cComm& comm);
    // The line settings a module with these registers restarts with, as a
    // PC port can take them: a rate index without a rate keeps the port's
    // rate, 1.5 stop bits are heard at 2.
    static PortLine moduleLine(quint16 baudIndex, quint16 stopBits, quint16 parity,
                               const PortLine& port);
    static QString describe(const PortLine& line);

signals:
    // After the question: whether the port was reopened, and whether the module answered.
    void followed(bool reopened, bool answered);

private:
    enum class Step { Idle, ReadRate, ReadLine, ReadId };
    void onFinished(const ModbusResult& result);
    void sendAndAsk();
    // Borrows the line from the engine; start runs once it is lent. False
    // while a scan or a dialog has it.
    bool borrowLine(std::function<void()> start);
    void returnLine();

    FollowServices services_;
    std::unique_ptr<ModbusClient> client_;
    Step step_ = Step::Idle;
    bool lent_ = false; // the engine has lent the line, or will
    quint8 station_ = 0;
    quint16 baudIndex_ = 0;
    bool known_ = false; // the stored settings were read
    PortLine wanted_;
};
