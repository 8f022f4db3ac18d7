/*
 * Takes a batch of modules through a plan on one bench jig and shows the operator how it goes. The
 * template, plan and report chosen here are handed to a CommissionRun; start borrows the line, and
 * from then on the run's signals drive the page: stages fill the big labels, changed rows redraw
 * the table, each reported module is remembered and beeped. When the run ends, the port gets its
 * former settings back before the lease is released. attach has to come before loading or
 * starting, since it creates the run and stores the services the other methods call. Whether the
 * buttons work follows the lease, not just the run.
 */
#include "commissionpage.h"
#include "ui_commissionpage.h"

#include "ccomm.h"
#include "commissioner.h"
#include "commissionrun.h"
#include "filechooser.h"
#include "filerefusal.h"
#include "labelsheet.h"
#include "linefollower.h"
#include "linelease.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "modulerecord.h"
#include "moduleregisters.h"
#include "moduletext.h"
#include "timebase.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>

using namespace ModuleRegisters;

// Builds the widgets alone; services_ and run_ stay empty until attach. What can be reached before
// then, such as the scanner field and retranslate, therefore tests run_ or goes through running().
CommissionPage::CommissionPage(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CommissionPage>()) {
    ui->setupUi(this);
    QTableWidget* table = ui->tablePlan;
    table->setColumnCount(ColumnCount);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(Station, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(Tag, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(Result, QHeaderView::Stretch);
    // A barcode scanner types the module's serial and Enter into this field.
    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("editSerial"));
    // Inserting at the table's own index puts the field directly before the table in the layout
    // and moves the table one place on.
    ui->pageLayout->insertWidget(ui->pageLayout->indexOf(ui->tablePlan), serial_);
    connect(serial_, &QLineEdit::returnPressed, this, [this] {
        // A bare Enter or blanks give an empty text, which sets no serial and reports nothing.
        const QString text = serial_->text().trimmed();
        if (!text.isEmpty() && run_)
            run_->setSerial(text);
        // Emptied even when nothing was used, or the scanner's next serial would be typed on
        // behind this one.
        serial_->clear();
        if (!text.isEmpty())
            emit status(tr("已扫描序列号 %1").arg(text));
    });
    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    // F11 acts while the focus is in this page or one of its children; elsewhere in the dialog the
    // key is left alone.
    f11->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f11, &QShortcut::activated, this, [this] { setLargeView(!large_); });
    retranslate();
}

// Defined here because the header merely declares Ui::CommissionPage and CommissionRun, and
// unique_ptr needs the complete types to delete them.
CommissionPage::~CommissionPage() = default;

// Stores the services, creates the run and wires both to the buttons. Call it once: a second call
// would connect the buttons again, and each click would then act twice. Services holds references,
// so the client, lease, port and time base must outlive their use by the page.
void CommissionPage::attach(const Services& services) {
    // emplace, not assignment: a struct with reference members cannot be assigned to.
    services_.emplace(services);
    beeps_ = services.time.createTimer(this);
    beeps_->setInterval(200);
    connect(beeps_, &LentTimer::Timer, this, &CommissionPage::ringOnce);
    run_ = std::make_unique<CommissionRun>(services.client, *services.time.createTimer(this),
                                           services.time);
    // Borrowed from run_, so the pointer is good just as long as run_ is.
    commissioner_ = &run_->commissioner();
    commissioner_->setLine(
        [this](const LineSettings& line) { return line.reopen(services_->comm); });
    connect(commissioner_, &Commissioner::stageChanged, this, &CommissionPage::showStage);
    connect(run_.get(), &CommissionRun::rowsChanged, this, &CommissionPage::showRows);
    connect(run_.get(), &CommissionRun::reported, this, &CommissionPage::onReported);
    connect(run_.get(), &CommissionRun::finished, this, &CommissionPage::onFinished);
    connect(
        run_.get(), &CommissionRun::reportRefused, this, [this](const Commission::Refusal& why) {
            // A module the report does not hold would be done again: the run stops.
            stopping_ = true;
            services_->refuse(FileRefusal::of(FileRefusal::File::Report, run_->reportPath(), why));
        });
    connect(commissioner_, &Commissioner::lineLost, this, [this](const LineSettings& line) {
        services_->refuse(tr("无法以 %1 打开端口").arg(LineFollower::describe(line)));
    });

    // The three file buttons share this: ask for a path, take an empty one as cancelled, else call
    // the loader given as a member pointer. The loader's result can be dropped, since it has told
    // the operator itself what was wrong.
    const auto choose = [this](File kind, bool (CommissionPage::*load)(const QString&)) {
        const QString path = services_->chooseFile(kind);
        if (!path.isEmpty())
            (this->*load)(path);
    };
    // Captured by value, as choose is a local of attach and long gone when the click comes.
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
    // The lease is shared with the rest of the dialog, so a module read or a station scan there
    // also switches this page's buttons off and on.
    connect(&services.lease, &LineLease::heldChanged, this, &CommissionPage::updateButtons);
    recallFiles();
    updateButtons();
}

// Reads the files itself instead of calling the loaders, which would refuse aloud and store the
// same path again. Each file is taken on its own: one that is missing or unreadable leaves its
// field empty and the others are still tried.
void CommissionPage::recallFiles() {
    if (!services_->recall)
        return;
    // Quietly: a file moved away since is simply chosen again.
    const QString templ = services_->recall(File::Template);
    if (!templ.isEmpty() && QFileInfo(templ).isFile()) {
        if (const auto read = ModuleConfig::readFile(templ); read.registers) {
            template_ = *read.registers;
            templatePath_ = templ;
            run_->setTemplate(template_);
        }
    }
    const QString plan = services_->recall(File::Plan);
    if (!plan.isEmpty() && QFileInfo(plan).isFile()) {
        if (const auto read = Commission::readPlan(plan); !read.refusal.refused()) {
            plan_ = read.rows;
            planPath_ = plan;
            run_->setPlan(plan_);
        }
    }
    const QString report = services_->recall(File::Report);
    // Unlike the template and plan, the report is not tested for being there; readReport alone
    // decides whether the path is usable.
    if (!report.isEmpty()) {
        if (const auto read = Commission::readReport(report); !read.refusal.refused()) {
            done_ = read.done;
            doneBeforeRun_ = done_;
            reportPath_ = report;
            run_->setReport(report, read);
        }
    }
    // The records folder as well; one gone since is chosen again.
    if (const QString dir = services_->recall(File::Records);
        !dir.isEmpty() && QFileInfo(dir).isDir())
        recordsDir_ = dir;
    retranslate();
    showRows();
}

// Waiting for a module and asking for it to be taken out are the two stages in which nothing is
// being done to one. Any other stage of a running batch counts as work under way.
bool CommissionPage::moduleUnderWay() const {
    if (!running())
        return false;
    const Commissioner::Stage stage = commissioner_->stage();
    return stage != Commissioner::Stage::WaitingForModule && stage != Commissioner::Stage::TakeOut;
}

void CommissionPage::setLargeView(bool large) {
    large_ = large;
    // The casts give the list one element type, as the widgets are of different classes.
    for (QWidget* w : {static_cast<QWidget*>(ui->tablePlan), static_cast<QWidget*>(serial_),
                       static_cast<QWidget*>(ui->btnTemplate), static_cast<QWidget*>(ui->btnPlan),
                       static_cast<QWidget*>(ui->btnReport), static_cast<QWidget*>(ui->lblTemplate),
                       static_cast<QWidget*>(ui->lblPlan), static_cast<QWidget*>(ui->lblReport)})
        w->setVisible(!large);
    QFont station = ui->lblStation->font();
    station.setPointSize(large ? 96 : 28);
    ui->lblStation->setFont(station);
    QFont tag = ui->lblTag->font();
    tag.setPointSize(large ? 64 : 20);
    ui->lblTag->setFont(tag);
    // At 64 points a long tag would not fit on one line; wrapped, it can use the height of the
    // screen.
    ui->lblTag->setWordWrap(large);
    QFont stage = ui->lblStage->font();
    stage.setPointSize(large ? 28 : 14);
    ui->lblStage->setFont(stage);
    QWidget* top = window();
    // window() is the page itself when it stands alone, and then its window state is left as it
    // is. Otherwise just the full-screen bit is changed, so a maximized window is maximized again
    // afterwards.
    if (top != this)
        top->setWindowState(large ? top->windowState() | Qt::WindowFullScreen
                                  : top->windowState() & ~Qt::WindowFullScreen);
}

bool CommissionPage::running() const {
    return run_ && run_->running();
}

// The fields are changed after the file has been read successfully, so a refused file leaves the
// former template in use, here and in the run. loadPlan and loadReport keep to the same rule.
bool CommissionPage::loadTemplate(const QString& path) {
    const ModuleConfig::FileRead read = ModuleConfig::readFile(path);
    if (!read.registers) {
        services_->refuse(tr("模板 %1 不是模块配置：%2")
                              .arg(FileChooser::shown(path), FileRefusal::reason(read.refusal)));
        return false;
    }
    template_ = *read.registers;
    templatePath_ = path;
    run_->setTemplate(template_);
    // keep is optional, and calling an empty std::function throws.
    if (services_->keep)
        services_->keep(File::Template, path);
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
    run_->setPlan(plan_);
    ended_ = Ended::Never; // the last run's end says nothing of this plan
    if (services_->keep)
        services_->keep(File::Plan, path);
    // After ended_ is reset, since retranslate writes the idle sentence that ended_ selects;
    // showRows needs the plan already set in the run.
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
    // Equal sets mean no labels are due yet: with stations 1 and 2 in the report, both count as
    // done earlier, and the labels button stays off until a run adds another station or all labels
    // are ticked.
    doneBeforeRun_ = done_;
    reportPath_ = path;
    run_->setReport(path, read);
    ended_ = Ended::Never;
    if (services_->keep)
        services_->keep(File::Report, path);
    retranslate();
    showRows();
    updateButtons();
    return true;
}

// Checks what is needed in turn, from silent conditions that also disable the button to questions
// for the operator, and borrows the line last. Nothing of the page's state changes before the line
// is lent, so a start given up halfway leaves no trace.
void CommissionPage::start() {
    if (running() || plan_.isEmpty() || template_.isEmpty() || reportPath_.isEmpty())
        return;
    if (run_->rowsLeft().isEmpty()) {
        emit status(tr("计划中的模块都已完成"));
        return;
    }
    // Offsets this large are more often a slip in the plan than meant, so they are listed row by
    // row for a yes or no. Without a confirm service the run goes ahead.
    if (const auto large = run_->largeOffsets(); !large.isEmpty() && services_->confirm) {
        QStringList rows;
        for (const CommissionRun::LargeOffset& l : large)
            rows << tr("第 %1 行：站号 %2 CH%3 偏移 %4 °C")
                        .arg(l.line)
                        .arg(l.station)
                        .arg(l.channel)
                        .arg(ModuleCodes::tenthsText(l.tenths));
        if (!services_->confirm(
                tr("计划中有超过 ±10 °C 的偏移：\n%1\n仍然使用？").arg(rows.join(u'\n'))))
            return;
    }
    // Asked after the confirmation, because the line or the port may change while that question
    // stands open.
    if (!services_->ready())
        return;
    // The line may be lent later than this call, so the preparation sits inside the callback. The
    // port's settings must be noted before run_->start, which may reopen the port at a module's
    // settings; onFinished restores what is noted here.
    services_->lease.borrow([this] {
        windowLine_ = LineSettings::ofPort(services_->comm);
        // The snapshot separates this run's labels from earlier ones: with 1 and 2 done before and
        // 3 done now, a label is due for 3.
        doneBeforeRun_ = done_;
        stopping_ = false;
        ended_ = Ended::Never;
        run_->start(windowLine_);
        showRows();
        updateButtons();
    });
}

// Merely asks the run to stop. running() can stay true for a while, and the port and lease are
// given back in onFinished, not here.
void CommissionPage::stop() {
    if (!running())
        return;
    stopping_ = true;
    emit status(tr("正在停止：等当前请求完成"));
    commissioner_->stop();
}

// Handles one finished module, good or bad. What it leaves in lastOk_, lastWarning_ and
// lastFailure_ is what showStage prints when the module is to be taken out. A record that cannot
// be written is reported but does not make the module any less done.
void CommissionPage::onReported(const Commission::ReportRow& row) {
    if (row.ok && !recordsDir_.isEmpty()) {
        QString path, why;
        if (!ModuleRecord::write(recordsDir_, row, &path, &why))
            services_->refuse(
                why.isEmpty() ? tr("无法写入模块记录 %1").arg(FileChooser::shown(path))
                              : tr("无法写入模块记录 %1：%2").arg(FileChooser::shown(path), why));
    }
    if (row.ok)
        done_.insert(row.station);
    lastOk_ = row.ok;
    // Starts afresh for each module. Each piece begins with a comma because showStage puts the
    // text straight after the word for done: broken sensors on channels 2 and 5 give two such
    // pieces in a row.
    lastWarning_.clear();
    for (const int ch : CommissionRun::brokenSensors(row))
        lastWarning_ += tr("，CH%1 传感器开路或短路").arg(ch);
    lastFailure_ = row.ok ? QString() : failureText(row);
    ring(row.ok ? 1 : 3);
}

// Gives the reason for the table's result column and for the stage line, so both say the same.
// Register addresses are turned into names; the line text is empty when the row carries no line
// settings.
QString CommissionPage::failureText(const Commission::ReportRow& row) const {
    using Commission::Failure;
    const QString line = row.line ? LineFollower::describe(*row.line) : QString();
    // There is no default label, so a compiler that checks enum switches can point at a new
    // Failure. None falls through to the general text at the end.
    switch (row.failure) {
    case Failure::None:
        break;
    case Failure::Stopped:
    case Failure::Pending:
        return tr("已中断");
    case Failure::PortLost:
        return tr("无法以 %1 打开端口").arg(line);
    case Failure::Reading:
        return tr("读取%1失败").arg(ModuleText::registerName(row.address));
    case Failure::Writing:
        return tr("写入%1失败").arg(ModuleText::registerName(row.address));
    case Failure::NotKept:
        return tr("模块未保存%1：是否写保护？").arg(ModuleText::registerName(row.address));
    case Failure::Restart:
        return tr("重启命令无应答");
    case Failure::NoAnswer:
        return tr("重启后以 %1 未应答").arg(line);
    case Failure::NotRestarted:
        return tr("随机码未变：模块未重启");
    // The braces are needed: a later case label may not jump past the initialization of names.
    case Failure::ReadBackDiffers: {
        QStringList names;
        for (const quint16 a : row.differs)
            names << ModuleText::registerName(a);
        return tr("回读与计划不符：%1").arg(names.join(tr("、")));
    }
    case Failure::Temperatures:
        return tr("读取温度失败");
    }
    return tr("失败");
}

// The order matters. The port is put back before the lease is released, or the next user of the
// line would talk at a module's settings. finished comes last, because the dialog may close itself
// on that signal.
void CommissionPage::onFinished(bool allDone) {
    cComm& comm = services_->comm;
    // Reopening is skipped when the port is open and still matches the noted settings.
    if (!LineSettings::ofPort(comm).samePortAs(windowLine_) || !comm.PortOpen())
        windowLine_.reopen(comm);
    services_->lease.release();
    ui->lblStation->clear();
    ui->lblTag->clear();
    // Set before idleText is called, which picks its sentence by it.
    ended_ = allDone ? Ended::AllDone : Ended::Stopped;
    ui->lblStage->setText(idleText());
    emit status(ui->lblStage->text());
    updateButtons();
    emit finished();
}

// Does nothing without a run, which keeps the closing sentence from onFinished on the page and
// also covers a language change before attach, when commissioner_ is still null.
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
        text = lastOk_ ? tr("完成%1，请取出模块").arg(lastWarning_)
                       : tr("失败：%1，请取出模块").arg(lastFailure_);
        break;
    // Idle has no sentence of its own; the stage line keeps what it showed.
    case Commissioner::Stage::Idle:
        return;
    }
    ui->lblStage->setText(text);
    emit status(text);
}

// Redraws the whole table from the plan and the run's status of each row. Cells are reused between
// calls, so text, colours, icon and weight are set afresh each time, also back to plain.
void CommissionPage::showRows() {
    QTableWidget* table = ui->tablePlan;
    table->setRowCount(int(plan_.size()));
    if (!run_)
        return;
    // Done green, failed red with an icon, the row under way highlighted.
    const QColor doneColour(0xC8, 0xF0, 0xC8), failedColour(0xF8, 0xC8, 0xC8),
        currentColour(0xFF, 0xF0, 0xA0);
    const QIcon failedIcon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    // r indexes both plan_ and the run's rows, so the run must have been given this very plan
    // before the table is drawn.
    for (int r = 0; r < plan_.size(); ++r) {
        const Commission::PlanRow& row = plan_[r];
        const CommissionRun::RowStatus st = run_->status(r);
        QString result;
        QBrush background;
        switch (st.state) {
        case CommissionRun::RowState::Done:
            result = tr("完成");
            background = doneColour;
            break;
        case CommissionRun::RowState::Failed:
            result = tr("失败：%1").arg(failureText(st.last));
            background = failedColour;
            break;
        // A station of 0 in last is taken as no module reported for this row yet, and the row then
        // simply reads as in progress.
        case CommissionRun::RowState::Current:
            // A row whose module failed waits for the next one: say why the
            // last one did, as the report says it.
            result = st.last.station ? tr("进行中（上一个模块失败：%1）").arg(failureText(st.last))
                                     : tr("进行中");
            background = currentColour;
            break;
        case CommissionRun::RowState::ToDo:
            result = tr("待配置");
            break;
        }
        const QStringList texts{QString::number(row.station), row.tag, result};
        for (int c = 0; c < ColumnCount; ++c) {
            // Missing after the table has grown; setItem then hands the new item to the table,
            // which deletes it.
            QTableWidgetItem* item = table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                table->setItem(r, c, item);
            }
            item->setText(texts[c]);
            item->setBackground(background);
            // The pale row colours need black text even in a dark theme. A row still to do has no
            // background brush, and the empty foreground brush leaves it the theme's own text
            // colour.
            item->setForeground(background.style() == Qt::NoBrush ? QBrush() : QBrush(Qt::black));
            // An item may have shown a failure before, so the icon is also taken away.
            if (c == Result)
                item->setIcon(st.state == CommissionRun::RowState::Failed ? failedIcon : QIcon());
            QFont font = item->font();
            font.setBold(st.state == CommissionRun::RowState::Current);
            item->setFont(font);
        }
        if (st.state == CommissionRun::RowState::Current)
            table->scrollToItem(table->item(r, 0));
    }
    emit progress(run_->doneCount(), int(plan_.size()));
}

// The empty set subtracts nothing, which is how ticking the box brings in the labels of each
// station done.
QSet<quint8> CommissionPage::labelledBefore() const {
    return ui->chkLabelsAll->isChecked() ? QSet<quint8>() : doneBeforeRun_;
}

QList<Commission::ReportRow> CommissionPage::labelled() const {
    if (reportPath_.isEmpty())
        return {};
    // The report's rows, not the page's: the labels carry their dates and IDs.
    return Commission::doneSince(Commission::readReport(reportPath_), labelledBefore());
}

// The modules are looked up first, so the operator is not asked for a file when there is nothing
// to print.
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

// An empty path is what a cancelled folder dialog gives, and it leaves the present folder in use.
void CommissionPage::setRecordsFolder(const QString& dir) {
    if (dir.isEmpty())
        return;
    recordsDir_ = dir;
    if (services_->keep)
        services_->keep(File::Records, dir);
    retranslate();
}

// A new count replaces what is left of the former one, so signals of two modules do not add up.
void CommissionPage::ring(int count) {
    beepsLeft_ = count;
    ringOnce();
}

// Sounds one beep and lets the timer bring the next. With 3, it beeps at once with 2 left and the
// timer on, again after 200 ms with 1 left, and again after 400 ms with 0 left, which turns the
// timer off. With 1, the timer is not needed.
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
    // False before attach too, when there is no lease to ask.
    const bool idle = services_ && !services_->lease.held();
    ui->btnTemplate->setEnabled(idle);
    ui->btnPlan->setEnabled(idle);
    ui->btnReport->setEnabled(idle);
    ui->btnStart->setEnabled(idle && !template_.isEmpty() && !plan_.isEmpty() &&
                             !reportPath_.isEmpty());
    ui->btnStop->setEnabled(run);
    // Enabled when a done station remains after taking off those not wanted: {1, 2, 3} less {1, 2}
    // leaves 3. This works on the page's sets and spares reading the report file for each update.
    ui->btnLabels->setEnabled(idle && !(done_ - labelledBefore()).isEmpty());
    ui->btnRecords->setEnabled(idle);
}

void CommissionPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Puts the form's own texts back over the labels filled at run time, so the three calls
        // after it must follow to restore paths, rows and stage.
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

// Writes the texts that depend on the page's state, and so also serves after a path has changed.
// During a run the stage line belongs to showStage and is left alone.
void CommissionPage::retranslate() {
    if (!running())
        ui->lblStage->setText(idleText());
    // In the order of the Column enum.
    ui->tablePlan->setHorizontalHeaderLabels({tr("站号"), tr("标签"), tr("结果")});
    const auto fileText = [this](const QString& path) {
        return path.isEmpty() ? tr("（未选择）") : FileChooser::shown(path);
    };
    ui->lblTemplate->setText(fileText(templatePath_));
    ui->lblPlan->setText(fileText(planPath_));
    ui->lblReport->setText(fileText(reportPath_));
    ui->lblRecords->setText(recordsDir_.isEmpty() ? tr("（不保存记录）")
                                                  : FileChooser::shown(recordsDir_));
    // The field is made in code, not in the form, so retranslateUi does not reach it.
    serial_->setPlaceholderText(tr("扫码枪：扫描模块序列号后回车"));
    serial_->setAccessibleName(tr("模块序列号"));
    serial_->setAccessibleDescription(tr("扫码枪输入的序列号，写入报告的 serial 列"));
}
