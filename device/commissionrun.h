// What a commissioning run is, whichever front end words it: the template,
// the plan and the report, the rows left to do, where each plan row stands,
// the report row appended for every module handled (a run stops when the
// report cannot take it: a module the report does not hold would be done
// again), broken sensors, and the plan's offsets large enough to ask about.
// velkor-cli commission and the window's 批量配置 only word what it says.
#pragma once

#include "commissioner.h"
#include "commissionplan.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class LentTimer;
class TimeBase;

class CommissionRun : public QObject {
    Q_OBJECT
public:
    // An offset beyond this many tenths of a degree (10 °C) in a plan is
    // more likely a slip than a sensor's correction: it is confirmed first.
    static constexpr int kLargeOffsetTenths = 100;

    enum class RowState { ToDo, Current, Done, Failed };
    struct RowStatus {
        RowState state = RowState::ToDo;
        Commission::ReportRow last; // Failed: the report row that says why
    };
    struct LargeOffset {
        int line = 0; // the plan row's line
        quint8 station = 0;
        int channel = 0; // 1 to 8
        qint16 tenths = 0;
    };

    // timer: lent to the commissioner for its waits between probes.
    CommissionRun(ModbusClient& client, LentTimer& timer, TimeBase& time,
                  QObject* parent = nullptr);
    ~CommissionRun() override;

    Commissioner& commissioner() { return *commissioner_; }
    const Commissioner& commissioner() const { return *commissioner_; }

    void setTemplate(const RegisterMap& templ) { template_ = templ; }
    // A new plan: every row to do but those the report holds as done.
    void setPlan(const QList<Commission::PlanRow>& rows);
    // The report at path as read: its rows done, and its modules unfinished.
    void setReport(const QString& path, const Commission::ReportRead& read);
    bool hasTemplate() const { return !template_.isEmpty(); }
    bool hasReport() const { return !reportPath_.isEmpty(); }
    const QList<Commission::PlanRow>& plan() const { return plan_; }
    const QString& reportPath() const { return reportPath_; }

    // The plan rows the report does not hold as done, in plan order.
    QList<Commission::PlanRow> rowsLeft() const;
    int doneCount() const;
    RowStatus status(int planIndex) const;
    // The plan's offsets beyond kLargeOffsetTenths, in plan order.
    QList<LargeOffset> largeOffsets() const;
    // The channels (1 to 8) a module's reading said open or shorted.
    static QList<int> brokenSensors(const Commission::ReportRow& row);

    // Starts with the line open at factory; false when nothing is left.
    bool start(const LineSettings& factory);
    void stop() { commissioner_->stop(); }
    void setSerial(const QString& serial) { commissioner_->setSerial(serial); }
    bool running() const { return commissioner_->running(); }
    // The run stopped because the report could not take a row.
    bool appendFailed() const { return appendFailed_; }

signals:
    // A plan row's status changed, or the plan or report was replaced.
    void rowsChanged();
    // A module handled, on record in the report.
    void reported(const Commission::ReportRow& row);
    // The report refused a row: the run stops.
    void reportRefused(const Commission::Refusal& why);
    void finished(bool allDone);

private:
    void onReported(const Commission::ReportRow& row);

    std::unique_ptr<Commissioner> commissioner_;
    RegisterMap template_;
    QList<Commission::PlanRow> plan_;
    QString reportPath_;
    QSet<quint8> done_;
    QHash<quint8, Commission::ReportRead::Unfinished> unfinished_;
    QHash<quint8, Commission::ReportRow> failed_; // this run's, by station
    bool appendFailed_ = false;
};
