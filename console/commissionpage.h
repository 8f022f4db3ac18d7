// 批量配置 in the 模块配置 dialog: factory-fresh modules one after another on
// a bench jig, from a plan, as velkor-cli commission does. The current row's
// station and tag are shown large, each plan row is marked done or failed,
// a module done beeps once and a failed one three times, and each module
// handled appends a row to the report. The run talks over the dialog's
// client, on the dialog's lease of the window's line; it reopens the port
// at a module's new settings, and at the window's again when it ends.
#pragma once

#include "commissionplan.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CommissionRun;
class Commissioner;
class QLineEdit;
class LentTimer;
class LineLease;
class ModbusClient;
class TimeBase;
class cComm;
namespace Ui {
class CommissionPage;
}

class CommissionPage : public QWidget {
    Q_OBJECT
public:
    enum class File { Template, Plan, Report, Labels, Records };
    struct Services {
        ModbusClient& client; // the dialog's
        LineLease& lease;     // the dialog's
        cComm& comm;          // reopened at each module's settings
        TimeBase& time;
        // Nobody else has the line and the port is open; false when not,
        // and the operator told why.
        std::function<bool()> ready;
        // Tells the operator why something cannot be done.
        std::function<void(const QString&)> refuse;
        // A file of that kind: to read (template, plan) or to write (a
        // folder for the records); empty when the operator cancels.
        std::function<QString(File)> chooseFile;
        // One short sound (QApplication::beep).
        std::function<void()> beep;
        // A yes/no question to the operator; without it, yes.
        std::function<bool(const QString&)> confirm = {};
        // The file of that kind chosen last time, and keeping the one chosen
        // now; without them nothing is remembered.
        std::function<QString(File)> recall = {};
        std::function<void(File, const QString&)> keep = {};
    };

    // As the dialog's form makes it; attach before anything else.
    explicit CommissionPage(QWidget* parent = nullptr);
    ~CommissionPage() override;
    void attach(const Services& services);
    // Replace the file dialogs and the sound (tests).
    void setFileChooser(std::function<QString(File)> choose) {
        services_->chooseFile = std::move(choose);
    }
    void setBeep(std::function<void()> beep) { services_->beep = std::move(beep); }

    // Each loads a file and says on the page what is wrong with it; false
    // when it is none.
    bool loadTemplate(const QString& path);
    bool loadPlan(const QString& path);
    bool loadReport(const QString& path);
    void start();
    // The write under way finishes; the module under way is reported
    // unfinished; finished follows.
    void stop();
    bool running() const;
    // A module is being worked on (not only waited for).
    bool moduleUnderWay() const;
    // The labels of the modules done in the last run (or since the report
    // was loaded), or of every module the report holds done as 全部 is
    // ticked, from the sheet's start position.
    void writeLabels();
    // Where each module done gets its record (JSON and PDF); empty: none.
    void setRecordsFolder(const QString& dir);
    // The large view (F11): the current row's station and tag across the
    // screen, readable from across a bench.
    void setLargeView(bool large);
    bool largeView() const { return large_; }

signals:
    void finished();
    // What the run is doing, for the dialog's status line.
    void status(const QString& text);
    // How many of the plan's rows are done, for the dialog's progress bar.
    void progress(int done, int total);

protected:
    void changeEvent(QEvent* event) override;

private:
    enum Column { Station, Tag, Result, ColumnCount };
    void retranslate();
    // What the stage line says while no run goes on: what to do, or how
    // the last run ended.
    QString idleText() const;
    enum class Ended { Never, AllDone, Stopped };
    Ended ended_ = Ended::Never;
    void updateButtons();
    // The stations done whose labels are not wanted: those done before the
    // run, or none when every module done is labelled.
    QSet<quint8> labelledBefore() const;
    // Their report rows.
    QList<Commission::ReportRow> labelled() const;
    void showRows();
    void showStage();
    void onReported(const Commission::ReportRow& row);
    void onFinished(bool allDone);
    // The files chosen last time, where they still are.
    void recallFiles();
    // Rings count beeps, a fifth of a second apart.
    void ring(int count);
    void ringOnce();
    // Why a module failed, in the window's words.
    QString failureText(const Commission::ReportRow& row) const;

    std::unique_ptr<Ui::CommissionPage> ui;
    std::optional<Services> services_;
    std::unique_ptr<CommissionRun> run_;
    Commissioner* commissioner_ = nullptr; // the run's
    RegisterMap template_;
    QString templatePath_, planPath_, reportPath_;
    QList<Commission::PlanRow> plan_;
    QSet<quint8> done_;
    QSet<quint8> doneBeforeRun_; // done when the last run began: not this run's labels
    QString recordsDir_;
    LineSettings windowLine_; // the port's settings before the run
    bool stopping_ = false;
    bool large_ = false;
    QLineEdit* serial_ = nullptr; // the barcode scanner's field
    bool lastOk_ = false;         // how the module last handled came out
    QString lastWarning_;         // its broken sensors, as the stage line adds them
    QString lastFailure_;         // why it failed
    LentTimer* beeps_ = nullptr;  // spaces the beeps of a failure
    int beepsLeft_ = 0;
};
