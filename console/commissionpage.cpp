#include "commissionpage.h"
#include "ui_commissionpage.h"

#include "ccomm.h"
#include "commissioner.h"
#include "filechooser.h"
#include "filerefusal.h"
#include "labelsheet.h"
#include "linefollower.h"
#include "linelease.h"
#include "modbusclient.h"
#include "modulerecord.h"
#include "moduleregisters.h"
#include "timebase.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>

using namespace ModuleRegisters;

CommissionPage::CommissionPage(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CommissionPage>()) {
    ui->setupUi(this);
    QTableWidget* table = ui->tablePlan;
    table->setColumnCount(ColumnCount);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(Station, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(Tag, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(Result, QHeaderView::Stretch);
    retranslate();
}

CommissionPage::~CommissionPage() = default;

void CommissionPage::attach(const Services& services) {
    services_.emplace(services);
    beeps_ = services.time.createTimer(this);
    beeps_->setInterval(200);
    connect(beeps_, &LentTimer::Timer, this, &CommissionPage::ringOnce);
    commissioner_ = std::make_unique<Commissioner>(services.client,
                                                   *services.time.createTimer(this), services.time);
    commissioner_->setLine(
        [this](const LineSettings& line) { return line.reopen(services_->comm); });
    connect(commissioner_.get(), &Commissioner::stageChanged, this, &CommissionPage::showStage);
    connect(commissioner_.get(), &Commissioner::reported, this, &CommissionPage::onReported);
    connect(commissioner_.get(), &Commissioner::finished, this, &CommissionPage::onFinished);
    connect(commissioner_.get(), &Commissioner::lineLost, this, [this](const LineSettings& line) {
        services_->refuse(tr("无法以 %1 打开端口").arg(LineFollower::describe(line)));
    });

    const auto choose = [this](File kind, bool (CommissionPage::*load)(const QString&)) {
        const QString path = services_->chooseFile(kind);
        if (!path.isEmpty())
            (this->*load)(path);
    };
    connect(ui->btnTemplate, &QPushButton::clicked, this,
            [=] { choose(File::Template, &CommissionPage::loadTemplate); });
    connect(ui->btnPlan, &QPushButton::clicked, this,
            [=] { choose(File::Plan, &CommissionPage::loadPlan); });
    connect(ui->btnReport, &QPushButton::clicked, this,
            [=] { choose(File::Report, &CommissionPage::loadReport); });
    connect(ui->btnStart, &QPushButton::clicked, this, &CommissionPage::start);
    connect(ui->btnStop, &QPushButton::clicked, this, &CommissionPage::stop);
    connect(ui->btnLabels, &QPushButton::clicked, this, &CommissionPage::writeLabels);
    connect(ui->chkLabelsAll, &QCheckBox::toggled, this, &CommissionPage::updateButtons);
    connect(ui->btnRecords, &QPushButton::clicked, this,
            [this] { setRecordsFolder(services_->chooseFile(File::Records)); });
    ui->spinLabelsStart->setRange(1, kLabelsPerPage);
    connect(&services.lease, &LineLease::heldChanged, this, &CommissionPage::updateButtons);
    updateButtons();
}

bool CommissionPage::running() const {
    return commissioner_ && commissioner_->running();
}

bool CommissionPage::loadTemplate(const QString& path) {
    const ModuleConfig::FileRead read = ModuleConfig::readFile(path);
    if (!read.registers) {
        services_->refuse(tr("模板 %1 不是模块配置：%2")
                              .arg(FileChooser::shown(path), FileRefusal::reason(read.refusal)));
        return false;
    }
    template_ = *read.registers;
    templatePath_ = path;
    retranslate();
    updateButtons();
    return true;
}

bool CommissionPage::loadPlan(const QString& path) {
    const Commission::PlanRead read = Commission::readPlan(path);
    if (read.refusal.refused()) {
        services_->refuse(FileRefusal::of(FileRefusal::File::Plan, path, read.refusal));
        return false;
    }
    plan_ = read.rows;
    planPath_ = path;
    failed_.clear();
    retranslate();
    showRows();
    updateButtons();
    return true;
}

bool CommissionPage::loadReport(const QString& path) {
    const Commission::ReportRead read = Commission::readReport(path);
    if (read.refusal.refused()) {
        services_->refuse(FileRefusal::of(FileRefusal::File::Report, path, read.refusal));
        return false;
    }
    done_ = read.done;
    doneBeforeRun_ = done_;
    reportPath_ = path;
    failed_.clear();
    retranslate();
    showRows();
    updateButtons();
    return true;
}

void CommissionPage::start() {
    if (running() || plan_.isEmpty() || template_.isEmpty() || reportPath_.isEmpty())
        return;
    QList<Commission::PlanRow> rows;
    for (const Commission::PlanRow& row : plan_) {
        if (!done_.contains(row.station))
            rows.append(row);
    }
    if (rows.isEmpty()) {
        emit status(tr("计划中的模块都已完成"));
        return;
    }
    if (!services_->ready())
        return;
    services_->lease.borrow([this, rows] {
        windowLine_ = LineSettings::ofPort(services_->comm);
        failed_.clear();
        doneBeforeRun_ = done_;
        stopping_ = false;
        showRows();
        commissioner_->start(template_, rows, windowLine_);
        updateButtons();
    });
}

void CommissionPage::stop() {
    if (!running())
        return;
    stopping_ = true;
    emit status(tr("正在停止：等当前请求完成"));
    commissioner_->stop();
}

void CommissionPage::onReported(const Commission::ReportRow& row) {
    Commission::Refusal why;
    if (!Commission::appendReport(reportPath_, row, &why)) {
        // A module the report does not hold would be done again.
        services_->refuse(FileRefusal::of(FileRefusal::File::Report, reportPath_, why));
        stop();
    }
    if (row.ok && !recordsDir_.isEmpty()) {
        QString path, why;
        if (!ModuleRecord::write(recordsDir_, row, &path, &why))
            services_->refuse(
                why.isEmpty() ? tr("无法写入模块记录 %1").arg(FileChooser::shown(path))
                              : tr("无法写入模块记录 %1：%2").arg(FileChooser::shown(path), why));
    }
    if (row.ok) {
        done_.insert(row.station);
        failed_.remove(row.station);
    } else {
        failed_.insert(row.station, failureText());
    }
    lastOk_ = row.ok;
    lastWarning_.clear();
    for (int ch = 0; ch < kChannels; ++ch) {
        if (row.tenths[size_t(ch)] == kErrorValue)
            lastWarning_ += tr("，CH%1 传感器开路或短路").arg(ch + 1);
    }
    showRows();
    ring(row.ok ? 1 : 3);
}

QString CommissionPage::failureText() const {
    if (stopping_)
        return tr("已中断");
    switch (commissioner_->stage()) {
    case Commissioner::Stage::Reading:
        return tr("读取配置失败");
    case Commissioner::Stage::Writing:
        return tr("写入失败");
    case Commissioner::Stage::Restarting:
        return tr("重启后未应答");
    case Commissioner::Stage::Verifying:
        return tr("回读与计划不符");
    case Commissioner::Stage::ReadingTemperatures:
        return tr("读取温度失败");
    default:
        return tr("失败");
    }
}

void CommissionPage::onFinished(bool allDone) {
    cComm& comm = services_->comm;
    if (!LineSettings::ofPort(comm).samePortAs(windowLine_) || !comm.PortOpen())
        windowLine_.reopen(comm);
    services_->lease.release();
    ui->lblStation->clear();
    ui->lblTag->clear();
    ended_ = allDone ? Ended::AllDone : Ended::Stopped;
    ui->lblStage->setText(idleText());
    emit status(ui->lblStage->text());
    updateButtons();
    emit finished();
}

void CommissionPage::showStage() {
    if (!running())
        return;
    const Commission::PlanRow& row = commissioner_->row();
    ui->lblStation->setText(tr("站号 %1").arg(row.station));
    ui->lblTag->setText(row.tag);
    QString text;
    switch (commissioner_->stage()) {
    case Commissioner::Stage::WaitingForModule:
        text = tr("请放入模块（等待站号 0 以 %1 应答）")
                   .arg(LineFollower::describe(commissioner_->line()));
        break;
    case Commissioner::Stage::Reading:
        text = tr("读取配置…");
        break;
    case Commissioner::Stage::Writing:
        text = tr("写入配置…");
        break;
    case Commissioner::Stage::Restarting:
        text = tr("重启模块…");
        break;
    case Commissioner::Stage::Verifying:
        text = tr("回读核对…");
        break;
    case Commissioner::Stage::ReadingTemperatures:
        text = tr("读取温度…");
        break;
    case Commissioner::Stage::TakeOut:
        // The row just handled, not the next one.
        text = lastOk_ ? tr("完成%1，请取出模块").arg(lastWarning_) : tr("失败，请取出模块");
        break;
    case Commissioner::Stage::Idle:
        return;
    }
    ui->lblStage->setText(text);
    emit status(text);
}

void CommissionPage::showRows() {
    QTableWidget* table = ui->tablePlan;
    table->setRowCount(int(plan_.size()));
    int done = 0;
    for (int r = 0; r < plan_.size(); ++r) {
        const Commission::PlanRow& row = plan_[r];
        QString result = done_.contains(row.station) ? tr("完成")
                         : failed_.contains(row.station)
                             ? tr("失败：%1").arg(failed_.value(row.station))
                             : tr("待配置");
        done += done_.contains(row.station) ? 1 : 0;
        const QStringList texts{QString::number(row.station), row.tag, result};
        for (int c = 0; c < ColumnCount; ++c) {
            QTableWidgetItem* item = table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                table->setItem(r, c, item);
            }
            item->setText(texts[c]);
        }
    }
    emit progress(done, int(plan_.size()));
}

QSet<quint8> CommissionPage::labelledBefore() const {
    return ui->chkLabelsAll->isChecked() ? QSet<quint8>() : doneBeforeRun_;
}

QList<Commission::ReportRow> CommissionPage::labelled() const {
    if (reportPath_.isEmpty())
        return {};
    // The report's rows, not the page's: the labels carry their dates and IDs.
    return Commission::doneSince(Commission::readReport(reportPath_), labelledBefore());
}

void CommissionPage::writeLabels() {
    const QList<Commission::ReportRow> modules = labelled();
    if (modules.isEmpty()) {
        emit status(tr("没有要打印标签的模块"));
        return;
    }
    const QString path = services_->chooseFile(File::Labels);
    if (path.isEmpty())
        return;
    QString why;
    if (!writeLabelSheet(path, modules, ui->spinLabelsStart->value(), &why)) {
        services_->refuse(tr("无法写入标签 %1：%2").arg(FileChooser::shown(path), why));
        return;
    }
    emit status(
        tr("已写入 %n 个标签到 %1", nullptr, int(modules.size())).arg(FileChooser::shown(path)));
}

void CommissionPage::setRecordsFolder(const QString& dir) {
    if (dir.isEmpty())
        return;
    recordsDir_ = dir;
    retranslate();
}

void CommissionPage::ring(int count) {
    beepsLeft_ = count;
    ringOnce();
}

void CommissionPage::ringOnce() {
    if (beepsLeft_ <= 0) {
        beeps_->setEnabled(false);
        return;
    }
    --beepsLeft_;
    if (services_->beep)
        services_->beep();
    beeps_->setEnabled(beepsLeft_ > 0);
}

void CommissionPage::updateButtons() {
    const bool run = running();
    const bool idle = services_ && !services_->lease.held();
    ui->btnTemplate->setEnabled(idle);
    ui->btnPlan->setEnabled(idle);
    ui->btnReport->setEnabled(idle);
    ui->btnStart->setEnabled(idle && !template_.isEmpty() && !plan_.isEmpty() &&
                             !reportPath_.isEmpty());
    ui->btnStop->setEnabled(run);
    ui->btnLabels->setEnabled(idle && !(done_ - labelledBefore()).isEmpty());
    ui->btnRecords->setEnabled(idle);
}

void CommissionPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslate();
        showRows();
        showStage();
    }
    QWidget::changeEvent(event);
}

QString CommissionPage::idleText() const {
    switch (ended_) {
    case Ended::AllDone:
        return tr("计划中的模块全部完成");
    case Ended::Stopped:
        return tr("已停止");
    case Ended::Never:
        break;
    }
    return tr("选好模板、计划和报告，把串口以模块的出厂设置打开，然后按“开始”。");
}

void CommissionPage::retranslate() {
    if (!running())
        ui->lblStage->setText(idleText());
    ui->tablePlan->setHorizontalHeaderLabels({tr("站号"), tr("标签"), tr("结果")});
    const auto fileText = [this](const QString& path) {
        return path.isEmpty() ? tr("（未选择）") : FileChooser::shown(path);
    };
    ui->lblTemplate->setText(fileText(templatePath_));
    ui->lblPlan->setText(fileText(planPath_));
    ui->lblReport->setText(fileText(reportPath_));
    ui->lblRecords->setText(recordsDir_.isEmpty() ? tr("（不保存记录）")
                                                  : FileChooser::shown(recordsDir_));
}
