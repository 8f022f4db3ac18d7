/*
 * Reads a module's configuration, sets it beside a file or a second module, and writes the
 * differences back. A talk starts with ready, borrows the line through lease_ and hands over to
 * transfer_; onRead, onWritten or onFailed then takes the result and releases the line. module_
 * holds the side last read, other_ the file or module A, and mode_ says which; showTable draws the
 * table from these and from the registers last written. The scan box and the batch page use the
 * same client and lease, so one of them talks at a time, and closing has to wait for the line.
 */
#include "configdialog.h"

#include "commissionpage.h"
#include "filechooser.h"
#include "filerefusal.h"
#include "framelog.h"
#include "keptentries.h"
#include "linelease.h"
#include "moduletext.h"
#include "stationscan.h"

#include "busscan.h"
#include "ccomm.h"
#include "configtransfer.h"
#include "modbusclient.h"
#include "moduleregisters.h"
#include "requestengine.h"
#include "timebase.h"
#include "ui_configdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>

using namespace ModuleRegisters;

namespace {

// Backgrounds in showTable: the first marks a difference, the others the outcome of a write, which
// take precedence over it.
const QColor kDiffers(255, 236, 179);
const QColor kConfirmed(200, 235, 200);
const QColor kNotConfirmed(255, 200, 200);

} // namespace

// Builds the talking objects first, since the scan box and the batch page are attached to them,
// then the table, then the connections.
ConfigDialog::ConfigDialog(const ConfigServices& services, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ConfigDialog>()), services_(services) {
    ui->setupUi(this);
    // A chooser given by the caller is kept. Otherwise the paths come from services_.files, or
    // from Qt's own dialogs when there is none.
    if (!services_.chooseFile) {
        services_.chooseFile = [this](bool save) {
            const QString filter = tr("模块配置 (*.json)");
            if (services_.files)
                return save ? services_.files->saveFile(this, tr("保存配置"),
                                                        QStringLiteral("module.json"), filter)
                            : services_.files->openFile(this, tr("打开配置文件"), filter);
            return save ? QFileDialog::getSaveFileName(this, tr("保存配置"),
                                                       QStringLiteral("module.json"), filter)
                        : QFileDialog::getOpenFileName(this, tr("打开配置文件"), QString(), filter);
        };
    }
    // The dialog borrows the line through lease_ before it talks, hence AlreadyLent. transfer_,
    // scan_ and the batch page all speak through this one client.
    client_ = std::make_unique<ModbusClient>(services_.comm, services_.poll, services_.time,
                                             ModbusClient::Lending::AlreadyLent);
    // The log first, so that a reply is logged before the request that follows it.
    FrameLog::follow(*client_, this, services_.monitor);
    transfer_ = std::make_unique<ConfigTransfer>(*client_);
    scan_ = std::make_unique<BusScan>(*client_);
    lease_ = std::make_unique<LineLease>(services_.engine, &ConfigDialog::lineName);
    // Buttons follow the lease from here, whoever in the dialog took it. That is why onRead,
    // onWritten and onFailed do not call updateButtons themselves: releasing the line does it.
    connect(lease_.get(), &LineLease::heldChanged, this, [this](bool talking) {
        updateButtons();
        emit talkingChanged(talking);
    });

    QTableWidget* table = ui->tableConfig;
    // Fixes which register sits in which row. retranslate and showTable walk the same order, so a
    // row number means the same register in all three.
    const QList<quint16> rows = ModuleConfig::shownOrder();
    table->setColumnCount(ColumnCount);
    table->setRowCount(int(rows.size()));
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Each cell gets its item now, so showTable can write to the cells without testing for null.
    // The flags leave them neither editable nor selectable.
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            item->setFlags(Qt::ItemIsEnabled);
            table->setItem(row, column, item);
        }
        QTableWidgetItem* name = table->item(row, Item);
        name->setText(ModuleText::registerName(rows[row]));
        name->setData(Qt::UserRole, rows[row]);
        if (rows[row] == kStationAddress) {
            // A module given another's station address clashes with it on
            // the bus: it is written only when asked for.
            name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            name->setCheckState(Qt::Unchecked);
            name->setToolTip(tr("勾选后“写入差异”才写入站地址"));
        }
    }
    // Shown by onWritten once a line setting was among the registers written.
    ui->lblRestart->hide();
    ui->btnRestart->hide();
    retranslate();

    ui->groupScan->attach({*scan_, *lease_, services_.comm, [this] { return ready(); }});
    connect(ui->groupScan, &StationScan::stationChosen, this,
            [this](const QString& station) { services_.setStationText(station); });
    connect(ui->groupScan, &StationScan::status, ui->lblStatus, &QLabel::setText);
    connect(ui->groupScan, &StationScan::progress, this, &ConfigDialog::showProgress);

    // The services are matched by position to the fields of CommissionPage::Services, so a field
    // added or moved there has to be followed here.
    ui->pageCommission->attach(
        {*client_, *lease_, services_.comm, services_.time, [this] { return ready(); },
         [this](const QString& why) { services_.engine.Refuse(why); },
         [this](CommissionPage::File kind) { return commissionFile(int(kind)); },
         [] { QApplication::beep(); },
         [this](const QString& question) {
             return QMessageBox::question(this, tr("批量配置"), question) == QMessageBox::Yes;
         },
         [this](CommissionPage::File kind) {
             // An empty path tells the page that nothing was remembered. attach already asks for
             // the remembered files, so services_.files has to be set by then.
             return services_.files ? services_.files->kept(commissionKey(kind)) : QString();
         },
         [this](CommissionPage::File kind, const QString& path) {
             if (services_.files)
                 services_.files->keep(commissionKey(kind), path);
         }});
    connect(ui->pageCommission, &CommissionPage::status, ui->lblStatus, &QLabel::setText);
    // The close button depends on whether the batch runs, and that can change while the lease
    // stays held; the stage texts of the run bring the button up to date.
    connect(ui->pageCommission, &CommissionPage::status, this, &ConfigDialog::updateButtons);
    // Connected after attach, so the progress emitted while the remembered files are loaded does
    // not move the bar.
    connect(ui->pageCommission, &CommissionPage::progress, this, &ConfigDialog::showProgress);
    // Ends a close that closeEvent had put off. The page has released the line before it emits
    // finished, so this close is not refused for talking. The flag is cleared first, or the end of
    // a later batch would close the dialog too.
    connect(ui->pageCommission, &CommissionPage::finished, this, [this] {
        if (closeWhenStopped_) {
            closeWhenStopped_ = false;
            close();
        }
    });

    connect(ui->btnRead, &QPushButton::clicked, this, &ConfigDialog::readModule);
    connect(ui->btnSave, &QPushButton::clicked, this, &ConfigDialog::save);
    connect(ui->btnOpen, &QPushButton::clicked, this, &ConfigDialog::openFile);
    connect(ui->btnWrite, &QPushButton::clicked, this, &ConfigDialog::writeDifferences);
    connect(ui->btnCompare, &QPushButton::clicked, this, &ConfigDialog::compareModules);
    // The dialog does not restart the module itself; it takes the hint away and passes the wish on
    // to its owner.
    connect(ui->btnRestart, &QPushButton::clicked, this, [this] {
        ui->lblRestart->hide();
        ui->btnRestart->hide();
        emit restartRequested();
    });
    connect(ui->btnClose, &QPushButton::clicked, this, &ConfigDialog::close);

    connect(transfer_.get(), &ConfigTransfer::progress, this, &ConfigDialog::showProgress);
    connect(transfer_.get(), &ConfigTransfer::configurationRead, this, &ConfigDialog::onRead);
    connect(transfer_.get(), &ConfigTransfer::written, this, &ConfigDialog::onWritten);
    connect(transfer_.get(), &ConfigTransfer::failed, this, &ConfigDialog::onFailed);
    showTable();
}

// The reverse of the order of construction: scan_ and transfer_ refer to the client and must go
// before it.
ConfigDialog::~ConfigDialog() {
    lease_.reset(); // the line back, before the client goes
    scan_.reset();
    transfer_.reset();
    client_.reset();
}

// True for whatever in the dialog holds the line: a read, a write, a scan or a batch.
bool ConfigDialog::talking() const {
    return lease_->held();
}

bool ConfigDialog::batchRunning() const {
    return ui->pageCommission->running();
}

void ConfigDialog::showProgress(int done, int total) {
    // The maximum first, because QProgressBar ignores a value outside its range: going from 10
    // steps to 40, a value of 25 set first would be lost.
    ui->progress->setMaximum(total);
    ui->progress->setValue(done);
}

// A held lease disables all that would talk or change the two sides; closing stays possible during
// a batch.
void ConfigDialog::updateButtons() {
    const bool idle = !talking();
    ui->btnRead->setEnabled(idle);
    ui->btnOpen->setEnabled(idle);
    ui->btnSave->setEnabled(idle && !module_.isEmpty());
    ui->btnCompare->setEnabled(idle && !module_.isEmpty());
    // Writing needs both sides and a file as the other one. In Compare mode other_ is a reading of
    // module A, which is not meant to be written into B.
    ui->btnWrite->setEnabled(idle && mode_ == Mode::File && !module_.isEmpty() &&
                             !other_.isEmpty());
    // Closing during a batch stops it.
    ui->btnClose->setEnabled(idle || ui->pageCommission->running());
    ui->btnRestart->setEnabled(idle);
}

// Asked before borrowing, by the dialog and, through lambdas, by the scan box and the batch page.
// It tells the operator the reason itself, so a caller that gets false just returns.
bool ConfigDialog::ready() {
    // During a scan the port is the scanner's, open or not.
    if (const QString why = services_.engine.LineRefusal(); !why.isEmpty()) {
        services_.engine.Refuse(why);
        return false;
    }
    if (!services_.comm.PortOpen()) {
        services_.engine.Refuse(tr("串口未打开!"));
        return false;
    }
    return true;
}

// Starts the reading and returns; the result arrives in onRead or onFailed.
void ConfigDialog::readModule() {
    if (!ready())
        return;
    const auto station = services_.engine.StationOrRefuse();
    if (!station)
        return;
    // Kept for the whole exchange and for a later write: the station entered in the window may
    // change meanwhile, while module_ still describes this one.
    station_ = *station;
    // The marks of an earlier write say nothing about the new reading.
    writtenChanges_.clear();
    ui->progress->setValue(0);
    // Set before borrowing, so that it cannot overwrite the text of a result; a refused borrow
    // clears it again.
    ui->lblStatus->setText(tr("读取站 %1 …").arg(station_));
    // The line comes once the reply the window waits for (the operator's or
    // a trend poll's) is in or given up: the dialog never takes it.
    if (!lease_->borrow([this] { transfer_->read(station_); }))
        ui->lblStatus->clear();
}

// module_ must be set before the line is released: the release updates the buttons, and save,
// compare and write depend on module_ not being empty.
void ConfigDialog::onRead(const RegisterMap& registers) {
    module_ = registers;
    if (mode_ == Mode::Compare)
        ui->lblStatus->setText(tr("已读取站 %1 作为模块 B。").arg(station_));
    else
        ui->lblStatus->setText(tr("已读取站 %1。").arg(station_));
    showTable();
    lease_->release();
}

// Saves the module as last read, not the file or module A shown beside it.
void ConfigDialog::save() {
    if (module_.isEmpty())
        return;
    const QString path = services_.chooseFile(true);
    if (path.isEmpty())
        return;
    QString error;
    if (!ModuleConfig::writeFile(path, ModuleConfig::toText(module_), &error)) {
        services_.engine.Refuse(tr("无法保存 %1：%2").arg(FileChooser::shown(path), error));
        return;
    }
    ui->lblStatus->setText(tr("已保存 %1").arg(FileChooser::shown(path)));
}

void ConfigDialog::openFile() {
    const QString path = services_.chooseFile(false);
    if (!path.isEmpty())
        loadFile(path);
}

// A file that cannot be read changes nothing on the page. A good one takes the place of the other
// side, also of a module A, and brings the dialog back to File mode; the module's own values stay,
// so the two are compared at once.
bool ConfigDialog::loadFile(const QString& path) {
    const ModuleConfig::FileRead read = ModuleConfig::readFile(path);
    if (!read.registers) {
        services_.engine.Refuse(
            tr("无法读取配置文件 %1：%2")
                .arg(FileChooser::shown(path), FileRefusal::reason(read.refusal)));
        return false;
    }
    mode_ = Mode::File;
    other_ = *read.registers;
    // Else the new file's rows would carry marks from a write that had nothing to do with it.
    writtenChanges_.clear();
    ui->lblStatus->setText(tr("已打开 %1").arg(FileChooser::shown(path)));
    showTable();
    updateButtons();
    return true;
}

// Sends just the registers in which the file differs from the module as last read, which makes
// module_ the base of the write.
void ConfigDialog::writeDifferences() {
    if (mode_ != Mode::File || module_.isEmpty() || other_.isEmpty() || !ready())
        return;
    RegisterMap wanted = other_;
    // The random ID belongs to the module and is no setting, so the one in the file is not
    // written.
    wanted.remove(kRandomId);
    // Relies on shownOrder putting the station address first. The constructor gives the tick box
    // to the row of that register, so the two must stay the same row.
    const QTableWidgetItem* stationItem = ui->tableConfig->item(0, Item);
    if (stationItem->checkState() != Qt::Checked)
        wanted.remove(kStationAddress);
    // Without changes the line is not borrowed at all.
    const QList<quint16> changes = ConfigTransfer::changes(module_, wanted);
    if (changes.isEmpty()) {
        ui->lblStatus->setText(tr("没有需要写入的差异。"));
        return;
    }
    // Kept for onWritten and showTable, which compare them with what the module reads back.
    written_ = wanted;
    writtenChanges_ = changes;
    ui->progress->setValue(0);
    ui->lblStatus->setText(tr("写入 %n 项…", nullptr, int(changes.size())));
    // wanted is captured by value because the line may come after this function has returned.
    if (!lease_->borrow([this, wanted] { transfer_->write(station_, module_, wanted); }))
        ui->lblStatus->clear();
}

// Takes the module's values after a write as the new module_, counts how many of the written
// registers came back as sent, and follows the module if it has moved to another address.
void ConfigDialog::onWritten(const RegisterMap& readBack) {
    module_ = readBack;
    RegisterMap changed; // what was written, to check against the read-back
    bool line = false;
    for (const quint16 a : std::as_const(writtenChanges_)) {
        changed[a] = written_.value(a);
        // One line setting among the changes is enough to bring up the restart hint.
        line |= ModuleConfig::isLineSetting(a);
    }
    // Written less mismatched: 5 registers written and 1 read back differently make 4 confirmed.
    const int confirmed =
        int(writtenChanges_.size() - ConfigTransfer::mismatches(changed, readBack).size());
    // From station 5, a written address of 9 makes 9 the station for the next exchange and for the
    // window's entry. A module addressed at station 0 goes on being addressed there.
    const bool moved = writtenChanges_.contains(kStationAddress) && station_ != 0;
    if (moved) {
        station_ = quint8(written_.value(kStationAddress));
        services_.setStationText(QString::number(station_));
    }
    // Two separate tr calls, because a translated text takes a single %n number and this sentence
    // has two.
    QString status = tr("已写入 %n 项，", nullptr, int(writtenChanges_.size())) +
                     tr("回读确认 %n 项。", nullptr, confirmed);
    if (moved)
        status += tr("站地址已改为 %1。").arg(station_);
    ui->lblStatus->setText(status);
    // Also hides a hint left from an earlier write when this one touched no line setting.
    ui->lblRestart->setVisible(line);
    ui->btnRestart->setVisible(line);
    showTable();
    lease_->release();
}

// Ends a read or a write that did not go through. module_ stays as last read, and the line is
// given back here as after a success.
void ConfigDialog::onFailed(const QString& what, const ModbusResult& result) {
    // An exception is an answer in which the module refuses the request, so its code is shown;
    // each other status is put down to a missing or faulty answer.
    const QString why = result.status == ModbusResult::Status::Exception
                            ? tr("模块拒绝 (异常码 %1)").arg(result.exceptionCode)
                            : tr("无应答或应答错误");
    ui->lblStatus->setText(tr("通讯失败：%1 (%2)").arg(why, ModuleText::registerNameOf(what)));
    lease_->release();
}

// Moves the module last read to the other side as A and empties its own side, so the next
// readModule fills B. Until then the empty module_ keeps save, write and compare off.
void ConfigDialog::compareModules() {
    if (module_.isEmpty())
        return;
    mode_ = Mode::Compare;
    other_ = module_;
    module_.clear();
    writtenChanges_.clear();
    ui->lblStatus->setText(
        tr("站 %1 已作为模块 A。改站地址或换接另一模块后按“读取模块”。").arg(station_));
    showTable();
    updateButtons();
}

void ConfigDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Made before retranslateUi and alive to the end of the block, so it spans the whole
        // change of texts.
        const KeptEntries kept(this);
        ui->retranslateUi(this);
        retranslate();
        showTable();
    }
    QDialog::changeEvent(event);
}

// Renews the texts set in code, which retranslateUi does not know. The tests for the row count and
// for a missing item let it run on a table not yet filled.
void ConfigDialog::retranslate() {
    const QList<quint16> rows = ModuleConfig::shownOrder();
    for (int row = 0; row < rows.size() && row < ui->tableConfig->rowCount(); ++row) {
        QTableWidgetItem* name = ui->tableConfig->item(row, Item);
        if (!name)
            continue;
        name->setText(ModuleText::registerName(rows[row]));
        if (rows[row] == kStationAddress) {
            name->setToolTip(tr("勾选后“写入差异”才写入站地址"));
            // A cell is no check box to a screen reader: it says ticked or
            // not, and this says what ticking does.
            name->setData(Qt::AccessibleDescriptionRole,
                          tr("复选框：勾选后“写入差异”才写入站地址"));
        }
    }
}

// Redraws the headings and each row from module_, other_, mode_ and the last write. It reads these
// and changes none of them, so it can be called after any change to them.
void ConfigDialog::showTable() {
    QTableWidget* table = ui->tableConfig;
    table->setHorizontalHeaderLabels(
        {tr("项目"), mode_ == Mode::Compare ? tr("模块 B") : tr("模块"),
         mode_ == Mode::Compare ? tr("模块 A") : tr("文件"), tr("差异")});
    const QList<ModuleConfig::Row> rows = ModuleConfig::compare(module_, other_);
    const QList<quint16> order = ModuleConfig::shownOrder();
    for (int row = 0; row < order.size(); ++row) {
        const quint16 a = order[row];
        QString left, right, mark;
        bool differs = false;
        // Matched by address, not position. A register that neither side holds finds no match and
        // its row stays blank.
        for (const ModuleConfig::Row& r : rows) {
            if (r.address == a) {
                // contains is asked first, so that [] does not add an entry for a register the map
                // lacks.
                left = module_.contains(a) ? ModuleText::value(a, module_[a]) : QString();
                right = other_.contains(a) ? ModuleText::value(a, other_[a]) : QString();
                // Only what both sides name can differ; the module ID is
                // no setting when a file is the other side.
                differs = r.differs && !module_.isEmpty() && other_.contains(a) &&
                          !(mode_ == Mode::File && a == kRandomId);
            }
        }
        // Transparent removes the colour left by an earlier drawing.
        QColor colour = Qt::transparent;
        if (differs) {
            mark = QStringLiteral("≠");
            colour = kDiffers;
        }
        // The outcome of a write replaces the mark for a difference: with 9 written, a 9 read back
        // is confirmed, while a 5 is not.
        if (writtenChanges_.contains(a)) {
            const bool ok = module_.value(a) == written_.value(a);
            mark = ok ? tr("已确认") : tr("未确认");
            colour = ok ? kConfirmed : kNotConfirmed;
        }
        table->item(row, ModuleValue)->setText(left);
        table->item(row, OtherValue)->setText(right);
        table->item(row, Mark)->setText(mark);
        for (int column = 0; column < ColumnCount; ++column)
            table->item(row, column)->setBackground(colour);
    }
}

// Shows the dialog that fits the kind of file and returns its path, empty when cancelled, which
// the page takes as no choice.
QString ConfigDialog::commissionFile(int kind) {
    using File = CommissionPage::File;
    const auto open = [this](const QString& title, const QString& filter) {
        return services_.files ? services_.files->openFile(this, title, filter)
                               : QFileDialog::getOpenFileName(this, title, QString(), filter);
    };
    const auto save = [this](const QString& title, const QString& name, const QString& filter,
                             FileChooser::Existing existing) {
        if (services_.files)
            return services_.files->saveFile(this, title, name, filter, existing);
        // The report is added to, not replaced, so Qt's question about overwriting is switched off
        // for it; the label sheet keeps the question.
        return QFileDialog::getSaveFileName(this, title, name, filter, nullptr,
                                            existing == FileChooser::Existing::Append
                                                ? QFileDialog::DontConfirmOverwrite
                                                : QFileDialog::Options());
    };
    switch (File(kind)) {
    case File::Template:
        return open(tr("打开模板"), tr("模块配置 (*.json)"));
    case File::Plan:
        return open(tr("打开配置计划"), tr("CSV 文件 (*.csv)"));
    // A save dialog, so that a report not yet there can be named as well as an existing one
    // continued.
    case File::Report:
        return save(tr("配置报告（追加）"), QStringLiteral("report.csv"), tr("CSV 文件 (*.csv)"),
                    FileChooser::Existing::Append);
    case File::Labels:
        return save(tr("保存标签"), QStringLiteral("labels.pdf"), tr("PDF 文件 (*.pdf)"),
                    FileChooser::Existing::Replace);
    case File::Records:
        return services_.files ? services_.files->openFolder(this, tr("模块记录文件夹"))
                               : QFileDialog::getExistingDirectory(this, tr("模块记录文件夹"));
    }
    return {};
}

// The names under which the chosen paths are remembered; after renaming one, the path kept under
// the old name is no longer found. The page neither recalls nor keeps a path for labels.
QString ConfigDialog::commissionKey(CommissionPage::File kind) {
    switch (kind) {
    case CommissionPage::File::Template:
        return QStringLiteral("CommissionTemplate");
    case CommissionPage::File::Plan:
        return QStringLiteral("CommissionPlan");
    case CommissionPage::File::Report:
        return QStringLiteral("CommissionReport");
    case CommissionPage::File::Records:
        return QStringLiteral("CommissionRecords");
    case CommissionPage::File::Labels:
        break;
    }
    return QStringLiteral("CommissionLabels");
}

void ConfigDialog::closeEvent(QCloseEvent* event) {
    // Closed during a batch: the write under way finishes, the module is
    // reported unfinished, and the dialog closes once the line is back.
    if (batchRunning()) {
        // Set before stop, in case the batch finishes while stop is still running; its finished
        // signal then finds the flag and closes the dialog.
        closeWhenStopped_ = true;
        ui->pageCommission->stop();
        event->ignore();
        return;
    }
    if (talking()) {
        event->ignore(); // the module is being talked to; the window waits for the end
        return;
    }
    QDialog::closeEvent(event);
}

// Escape arrives here and not in closeEvent, so the same conditions are checked again: a batch is
// stopped by way of close, and any other talk keeps the dialog open.
void ConfigDialog::reject() {
    if (batchRunning())
        close(); // stops the batch first
    else if (!talking())
        QDialog::reject();
}
