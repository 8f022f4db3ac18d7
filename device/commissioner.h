// Commissions factory-fresh modules one after another on a bench jig, from
// a plan: every module that comes leaves with the template's settings, its
// row's station and overrides, and a report row.
//
// For each row still to do, in plan order:
//   1. Waits for a module: probes station 0 at the factory line settings
//      every kProbeEveryMs (every module answers reads at station 0, with
//      its own address in the reply).
//   2. Reads its configuration, at the station it answered with.
//   3. Writes what differs from the row's wanted configuration.
//   4. Restarts it and follows it to its new line settings: the line is
//      reopened at them, and the random ID, read again, must have changed.
//   5. Reads the configuration back; it must equal the wanted one.
//   6. Reads the eight temperatures once: a broken sensor is a warning.
//   7. Reports the module (reported), ok or failed with the reason.
//   8. Waits for the jig to fall silent before the next: kSilentProbes
//      rounds of probes in a row go unanswered, at every setting the module
//      may answer at (the factory's, and the new ones once restarted).
// A failed module leaves its row to do: the next module on the jig gets it.
//
// stop() lets the request under way finish (a write is never cut short);
// a module under way is then reported failed as unfinished.
//
// No clock and no I/O of its own: it runs over a ModbusClient, a lent timer
// and a function that reopens the line, so it is tested in virtual time.
#pragma once

#include "commissionplan.h"
#include "configtransfer.h"
#include "linesettings.h"
#include "modbusclient.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class LentTimer;
class TimeBase;

class Commissioner : public QObject {
    Q_OBJECT
public:
    static constexpr int kProbeEveryMs = 500;
    static constexpr int kSilentProbes = 2;
    // A restarted module gets this long to answer at its new settings.
    static constexpr int kRestartAnswerMs = 1000;
    static constexpr int kRestartAttempts = 3;

    enum class Stage {
        Idle,
        WaitingForModule, // the jig is empty, or its module does not answer yet
        Reading,
        Writing,
        Restarting,
        Verifying,
        ReadingTemperatures,
        TakeOut, // the module is done (or failed): waiting for the jig to be silent
    };

    // timer: lent for the waits between probes alone.
    Commissioner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent = nullptr);
    ~Commissioner() override;

    // Opens the line at settings (the port stays the same); false when it
    // cannot, and the run then stops with lineLost. Without it the line is
    // taken as following by itself (a test's fake line).
    void setLine(std::function<bool(const LineSettings&)> reopen) { reopen_ = std::move(reopen); }
    // Called whenever the line falls idle until the next probe: the owner of
    // the client's poll timer may stop it meanwhile (a jig may wait for
    // minutes); the next exchange starts it again.
    void setRest(std::function<void()> rest) { rest_ = std::move(rest); }

    // rows: the plan rows still to do, in order. The line is open at factory.
    void start(const RegisterMap& templ, const QList<Commission::PlanRow>& rows,
               const LineSettings& factory);
    // Sends nothing more after the request under way; the module under way,
    // if any, is reported unfinished, then finished(false) follows.
    void stop();

    bool running() const { return stage_ != Stage::Idle; }
    Stage stage() const { return stage_; }
    // The row being done or waited for, or the one just handled while its
    // module is taken out.
    const Commission::PlanRow& row() const { return current_; }
    int rowsLeft() const { return int(rows_.size()); }
    // The line settings the jig's module is probed at now.
    const LineSettings& line() const { return line_; }

signals:
    void stageChanged(Commissioner::Stage stage);
    // One module was handled; the report row tells how. Its plan row is done
    // when it is ok.
    void reported(const Commission::ReportRow& row);
    // Every row is done (true), or the run was stopped (false).
    void finished(bool allDone);
    // The line could not be reopened at settings: the run has stopped.
    void lineLost(const LineSettings& settings);

private:
    enum class Ask { None, Probe, Restart, RandomId, Temperatures };
    void setStage(Stage stage);
    void waitForModule();
    void probe();
    void onProbeAnswer(const ModbusResult& result);
    void onFinished(const ModbusResult& result);
    void onRead(const RegisterMap& registers);
    void onWritten();
    void onTransferFailed(const QString& what, const ModbusResult& result);
    void restart();
    void verify(const RegisterMap& readBack);
    void onTemperatures(const ModbusResult& result);
    // The module is over: report it, then wait for the jig to fall silent.
    void report(bool ok, const QString& reason);
    void takeOut();
    // The next probe after kProbeEveryMs.
    void probeLater();
    // The next probe of the take-out rounds, at the settings its turn names.
    void probeTakenOut();
    void send(Ask ask, const ModbusRequest& request);
    bool reopen(const LineSettings& settings);
    // Ends the run after a stop, once nothing is on the line.
    bool stoppedHere();
    void end(bool allDone);

    ModbusClient& client_;
    LentTimer& timer_;
    TimeBase& time_;
    std::unique_ptr<ConfigTransfer> transfer_;
    std::function<bool(const LineSettings&)> reopen_;
    std::function<void()> rest_;

    RegisterMap template_;
    QList<Commission::PlanRow> rows_;
    Commission::PlanRow current_;
    LineSettings factory_;
    LineSettings line_;
    Stage stage_ = Stage::Idle;
    Ask ask_ = Ask::None;
    bool stopWanted_ = false;
    int silentProbes_ = 0;
    QList<LineSettings> takeOutLines_; // where a module being taken out may answer

    // The module under way.
    Commission::ReportRow report_;
    quint8 station_ = 0; // where it answers now
    RegisterMap before_;
    RegisterMap wanted_;
    quint16 idBefore_ = 0;
    LineSettings next_;
    bool restartSent_ = false;
};
