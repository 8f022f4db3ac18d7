// Commissions factory-fresh modules one after another on a bench jig, from
// a plan: every module that comes leaves with the template's settings, its
// row's station and overrides, and a report row.
//
// Modules are told apart by what answers, and by their random ID, which a
// module draws afresh at every start:
//   - a fresh module answers station 0 at the factory line settings, with
//     an ID no module of this run came back with;
//   - the module just handled answers at its new station and settings with
//     the ID it came back with after its restart (or, when it failed before
//     its restart, at the factory settings with the ID it came with);
//   - a module a stopped or crashed run left configured but unfinished
//     answers at its row's station and the planned settings with the ID
//     the report holds for it.
//
// For each module, in plan order:
//   1. Waits for a module: rounds of probes kProbeEveryMs apart, at the
//      factory settings (station 0: every module answers reads there, with
//      its own address in the reply) and where an unfinished row's module
//      would answer. A module heard at the factory settings has its random
//      ID read at once, at the station it answered with.
//   2. Reads its configuration.
//   3. Writes what differs from the row's wanted configuration; a new
//      station address is read back at station 0 before anything goes to
//      it (a write-protected module acknowledges writes and keeps nothing).
//   4. Restarts it and follows it to its new line settings (RestartFollower).
//   5. Reads the configuration back; it must equal the wanted one.
//   6. Reports it unfinished (Failure::Pending), then reads the eight
//      temperatures once (a broken sensor is a warning) and reports it
//      again, done: a crash in between leaves a row that a rerun finishes.
//   7. Waits for the next module while the one handled is taken out: a
//      fresh module heard starts the next row at once; the handled one
//      unheard for kGoneRounds rounds in a row is taken out.
// A failed module leaves its row to do: the next module on the jig gets it.
// An unfinished row's module found again is read back and finished (5, 6).
//
// stop() lets the request under way finish (a write is never cut short,
// nor the follow of a restart begun); a module under way is then reported
// failed as unfinished.
//
// No clock and no I/O of its own: it runs over a ModbusClient, a lent timer
// and a function that reopens the line, so it is tested in virtual time.
#pragma once

#include "commissionplan.h"
#include "configtransfer.h"
#include "linesettings.h"
#include "modbusclient.h"
#include "restartfollow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class LentTimer;
class TimeBase;

class Commissioner : public QObject {
    Q_OBJECT
public:
    static constexpr int kProbeEveryMs = 500;
    static constexpr int kGoneRounds = 2;

    enum class Stage {
        Idle,
        WaitingForModule, // the jig is empty, or its module does not answer yet
        Reading,
        Writing,
        Restarting,
        Verifying,
        ReadingTemperatures,
        TakeOut, // the module is done (or failed): waiting for the next one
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

    // rows: the plan rows still to do, in order; unfinished: the report's
    // modules configured but not finished, by station. The line is open at
    // factory.
    void start(const RegisterMap& templ, const QList<Commission::PlanRow>& rows,
               const LineSettings& factory,
               const QHash<quint8, Commission::ReportRead::Unfinished>& unfinished = {});
    // Sends nothing more after the request under way; the module under way,
    // if any, is reported unfinished, then finished(false) follows.
    void stop();

    // A serial scanned off a module: the module under way's, when it has
    // none yet, else the next one's.
    void setSerial(const QString& serial);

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
    // One module was handled, or (Failure::Pending) configured and about to
    // have its temperatures read; the report row tells how. Its plan row is
    // done when it is ok.
    void reported(const Commission::ReportRow& row);
    // Every row is done (true), or the run was stopped (false).
    void finished(bool allDone);
    // The line could not be reopened at settings: the run has stopped.
    void lineLost(const LineSettings& settings);

private:
    enum class Ask { None, Probe, ProbeId, Look, Temperatures };
    // Where a round of probes asks.
    struct Target {
        enum class Kind { Fresh, Unfinished, Handled } kind = Kind::Fresh;
        LineSettings line;
        quint8 station = 0;
        quint16 randomId = 0; // Unfinished: the one the report holds
    };
    void setStage(Stage stage);
    void waitForModule();
    void startRound();
    void nextTarget();
    void endRound();
    void onFinished(const ModbusResult& result);
    void onProbeId(const ModbusResult& result);
    void onLook(const ModbusResult& result);
    void begin(quint8 station, quint16 randomId);
    void resume(const Target& target);
    void onRead(const RegisterMap& registers);
    void onWritten();
    void onFollowed(const RestartFollower::Result& result);
    void onTransferFailed(const ModbusResult& result);
    void verify(const RegisterMap& readBack);
    void onTemperatures(const ModbusResult& result);
    void fail(Commission::Failure failure, const QString& message = {}, quint16 address = 0);
    // The module is over: report it, then wait for the next.
    void report(bool ok);
    void takeOut();
    void probeLater();
    void send(Ask ask, const ModbusRequest& request);
    // A read that an absent module leaves unanswered soon.
    ModbusRequest look(quint8 station, quint16 address, quint16 count) const;
    bool reopen(const LineSettings& settings);
    // Ends the run after a stop, once nothing is on the line.
    bool stoppedHere();
    void end(bool allDone);

    ModbusClient& client_;
    LentTimer& timer_;
    TimeBase& time_;
    std::unique_ptr<ConfigTransfer> transfer_;
    std::unique_ptr<RestartFollower> follower_;
    std::function<bool(const LineSettings&)> reopen_;
    std::function<void()> rest_;

    RegisterMap template_;
    QList<Commission::PlanRow> rows_;
    QHash<quint8, Commission::ReportRead::Unfinished> unfinished_;
    Commission::PlanRow current_;
    LineSettings factory_;
    LineSettings line_;
    Stage stage_ = Stage::Idle;
    Ask ask_ = Ask::None;
    bool stopWanted_ = false;

    // The round of probes under way.
    QList<Target> targets_;
    int target_ = 0;
    bool heardHandled_ = false;
    int goneRounds_ = 0;
    QSet<quint16> doneIds_; // the IDs this run's done modules came back with
    QString nextSerial_;    // scanned for the next module

    // The module under way, or the one just handled.
    Commission::ReportRow report_;
    quint8 station_ = 0; // where it answers now
    RegisterMap before_;
    RegisterMap wanted_;
    quint16 idBefore_ = 0;
    QSet<quint16> handledIds_; // every ID it answered with
    bool restartSent_ = false;
    LineSettings handledLine_; // where it answers once over
};
