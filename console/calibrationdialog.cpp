/*
 * Runs an offset calibration from a dialog: the ticked table rows and their references become a
 * plan, and the averages, new offsets and results come back into the same rows. Measuring, writing
 * and restoring each check the port, then borrow the line through lease_ with the work as a
 * callback. Calibration answers by signals, and the handler that ends a step fills the table and
 * the status before it releases the line. The release brings the buttons up to date through
 * onTalking, so whatever that reads, restorable_ above all, must be set first.
 */
#include "calibrationdialog.h"

#include "filechooser.h"
#include "keptentries.h"
#include "linelease.h"

#include "ccomm.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "requestengine.h"
#include "timebase.h"
#include "ui_calibrationdialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>

using namespace ModuleRegisters;

namespace {

// The order is that of the captions in columnNames(); a new column goes into both at the same
// place, before ColumnCount, which is the number of columns.
enum Column {
    Channel,
    Reference,
    Average,
    Spread,
    Offset,
    NewOffset,
    Residual,
    Drift,
    ColumnCount
};

QString tenths(qint16 value) {
    return ModuleCodes::tenthsText(value);
}

// Takes the place of the new offset in its cell when a channel is not accepted; empty when nothing
// was refused.
QString refusalText(const ChannelCalibration& c) {
    switch (c.refusal) {
    case ChannelCalibration::Refusal::SensorError:
        return CalibrationDialog::tr("传感器错误");
    case ChannelCalibration::Refusal::Unstable:
        return CalibrationDialog::tr("不稳定 (波动 %1 °C)").arg(c.spread, 0, 'f', 1);
    case ChannelCalibration::Refusal::OutOfRange:
        return CalibrationDialog::tr("超出范围 (%1)").arg(tenths(c.newOffset));
    case ChannelCalibration::Refusal::None:
        break;
    }
    return {};
}

// A cell is no check box to a screen reader: it says ticked or not, and
// this says what ticking does.
void describeTicks(QTableWidget* table) {
    // Needs the items of the Channel column to exist already. The text is stored translated in
    // each item, so it is set again when the language changes.
    for (int row = 0; row < table->rowCount(); ++row) {
        table->item(row, Channel)
            ->setData(Qt::AccessibleDescriptionRole,
                      CalibrationDialog::tr("复选框：勾选的通道参与校准"));
    }
}

} // namespace

QStringList CalibrationDialog::columnNames() {
    return {tr("通道"),     tr("参考温度"), tr("平均值"), tr("波动"),
            tr("当前偏移"), tr("新偏移"),   tr("残差"),   tr("漂移")};
}

void CalibrationDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Made before retranslateUi and alive to the end of this block, so it spans all the
        // retranslating; keep it the first statement.
        const KeptEntries kept(this);
        ui->retranslateUi(this);
        ui->tableChannels->setHorizontalHeaderLabels(columnNames());
        describeTicks(ui->tableChannels);
    }
    QDialog::changeEvent(event);
}

CalibrationDialog::CalibrationDialog(const CalibrationServices& services, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CalibrationDialog>()), services_(services) {
    ui->setupUi(this);
    client_ = std::make_unique<ModbusClient>(services_.comm, services_.poll, services_.time,
                                             ModbusClient::Lending::AlreadyLent);
    sampleTimer_ = services_.time.createTimer(this);
    calibration_ = std::make_unique<Calibration>(*client_, *sampleTimer_);
    // The name is given as a function, so tr() runs whenever it is asked for, in the language of
    // that moment.
    lease_ = std::make_unique<LineLease>(services_.engine, [] { return tr("偏移校准"); });
    connect(lease_.get(), &LineLease::heldChanged, this, &CalibrationDialog::onTalking);

    QTableWidget* table = ui->tableChannels;
    table->setColumnCount(ColumnCount);
    table->setRowCount(kChannels);
    table->setHorizontalHeaderLabels(columnNames());
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Every cell gets its item here; setCell() and measure() use item() without a null check and
    // rely on that.
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            // Enabled only: results can be read but not edited. The Channel and Reference cells
            // get wider flags below.
            item->setFlags(Qt::ItemIsEnabled);
            table->setItem(ch, column, item);
        }
        // Ticked channels are calibrated; each may have a reference of its own.
        QTableWidgetItem* name = table->item(ch, Channel);
        name->setText(QStringLiteral("CH%1").arg(ch + 1));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Checked);
        table->item(ch, Reference)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
        // The spin box's starting value is copied by hand, since valueChanged reports only later
        // changes. A value of 25 is shown as "25.0".
        table->item(ch, Reference)->setText(QString::number(ui->spinReference->value(), 'f', 1));
    }
    describeTicks(table);
    // A change of the common reference overwrites every row, including references typed for single
    // channels; those are typed after it.
    connect(ui->spinReference, &QDoubleSpinBox::valueChanged, this, [this](double t) {
        for (int ch = 0; ch < kChannels; ++ch)
            ui->tableChannels->item(ch, Reference)->setText(QString::number(t, 'f', 1));
    });

    connect(ui->btnMeasure, &QPushButton::clicked, this, &CalibrationDialog::measure);
    connect(ui->btnWrite, &QPushButton::clicked, this, &CalibrationDialog::write);
    connect(ui->btnRestore, &QPushButton::clicked, this, &CalibrationDialog::restore);
    connect(ui->btnClose, &QPushButton::clicked, this, &CalibrationDialog::close);
    connect(calibration_.get(), &Calibration::progress, this, [this](int done, int total) {
        ui->progress->setMaximum(total);
        ui->progress->setValue(done);
    });
    connect(calibration_.get(), &Calibration::measured, this, &CalibrationDialog::showMeasured);
    connect(calibration_.get(), &Calibration::written, this, &CalibrationDialog::showWritten);
    connect(calibration_.get(), &Calibration::restored, this, &CalibrationDialog::onRestored);
    connect(calibration_.get(), &Calibration::failed, this, &CalibrationDialog::onFailed);
    connect(calibration_.get(), &Calibration::readBackDiffers, this,
            &CalibrationDialog::onReadBackDiffers);
}

CalibrationDialog::~CalibrationDialog() {
    lease_.reset(); // the line back, before the client goes
    // Built on *client_ and read by onTalking, the lease's slot, so it goes after the lease and
    // before the client.
    calibration_.reset();
    client_.reset();
}

bool CalibrationDialog::talking() const {
    return lease_->held();
}

void CalibrationDialog::setCell(int row, int column, const QString& text) {
    ui->tableChannels->item(row, column)->setText(text);
}

void CalibrationDialog::onTalking(bool on) {
    ui->btnMeasure->setEnabled(!on);
    ui->btnClose->setEnabled(!on);
    // Writing needs a measurement with at least one accepted channel.
    ui->btnWrite->setEnabled(!on && calibration_->anyAccepted() &&
                             !calibration_->channels().isEmpty());
    ui->btnRestore->setEnabled(!on && restorable_);
    emit talkingChanged(on);
}

void CalibrationDialog::measure() {
    if (!services_.comm.PortOpen()) {
        services_.engine.Refuse(tr("串口未打开!"));
        return;
    }
    const auto station = services_.engine.StationOrRefuse();
    if (!station)
        return;
    CalibrationPlan plan;
    plan.station = *station;
    plan.samples = ui->spinSamples->value();
    // The box's value times 1000 gives milliseconds: 1.5 becomes 1500. int() drops any fraction
    // left.
    plan.intervalMs = int(ui->spinInterval->value() * 1000);
    // Unticked rows are skipped before their reference is looked at, so a bad value there refuses
    // nothing.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ui->tableChannels->item(ch, Channel)->checkState() != Qt::Checked)
            continue;
        bool ok = false;
        const double t = ui->tableChannels->item(ch, Reference)->text().trimmed().toDouble(&ok);
        // nan and inf pass toDouble; comparisons with nan are all false.
        if (!ok || !Calibration::referenceValid(t)) {
            services_.engine.Refuse(tr("CH%1的参考温度无效! 应为%2到%3 °C。")
                                        .arg(ch + 1)
                                        .arg(Calibration::kMinReference)
                                        .arg(Calibration::kMaxReference));
            return;
        }
        plan.channels.append(ch);
        // Indexed by channel, not by place in the list: with CH1 and CH3 ticked, channels is {0,
        // 2} and the references are at 0 and 2.
        plan.reference[size_t(ch)] = t;
    }
    if (plan.channels.isEmpty()) {
        services_.engine.AskToChoose();
        return;
    }
    // All rows are cleared, not just the ticked ones: showMeasured fills only the channels
    // measured, and old results would stay beside the new.
    for (int ch = 0; ch < kChannels; ++ch) {
        for (const int column : {Average, Spread, Offset, NewOffset, Residual, Drift})
            setCell(ch, column, QString());
    }
    // Restoring stays off from here until showWritten or onReadBackDiffers turns it on again.
    restorable_ = false;
    ui->progress->setValue(0);
    ui->lblStatus->setText(tr("采样中…"));
    // The plan is captured by copy because the line may come only after this method has returned.
    // When borrow() returns false the status just set is taken back.
    if (!lease_->borrow([this, plan] { calibration_->measure(plan); }))
        ui->lblStatus->clear();
}

void CalibrationDialog::showMeasured() {
    for (const ChannelCalibration& c : calibration_->channels()) {
        setCell(c.channel, Average, QString::number(c.average, 'f', 2));
        setCell(c.channel, Spread, QString::number(c.spread, 'f', 1));
        setCell(c.channel, Offset, tenths(c.oldOffset));
        setCell(c.channel, NewOffset, c.accepted() ? tenths(c.newOffset) : refusalText(c));
    }
    ui->lblStatus->setText(calibration_->anyAccepted() ? tr("测量完成，按“写入”设置新偏移。")
                                                       : tr("没有可校准的通道。"));
    // onTalking runs on this release and decides whether btnWrite is enabled, which the next line
    // asks.
    lease_->release();
    if (ui->btnWrite->isEnabled())
        ui->btnWrite->setFocus(); // the next step
}

void CalibrationDialog::write() {
    if (!services_.comm.PortOpen()) {
        services_.engine.Refuse(tr("串口未打开!"));
        return;
    }
    ui->progress->setValue(0);
    ui->lblStatus->setText(tr("写入中…"));
    // No plan is passed: the calibration works from the results it kept from the last measurement.
    if (!lease_->borrow([this] { calibration_->write(); }))
        ui->lblStatus->clear();
}

void CalibrationDialog::showWritten() {
    QMap<int, qint16> offsets;
    QStringList notApplied;
    QStringList moved;
    for (const ChannelCalibration& c : calibration_->channels()) {
        // Channels not accepted keep the refusal shown by showMeasured and are left out of the
        // offsets reported to the window.
        if (!c.accepted())
            continue;
        offsets[c.channel] = c.newOffset;
        setCell(c.channel, Offset, tenths(c.newOffset)); // what the module holds now
        const QString name = QStringLiteral("CH%1").arg(c.channel + 1);
        // Residual and drift are optional; a missing one leaves the cell empty but for a possible
        // mark.
        const QString residual = c.residual ? QString::number(*c.residual, 'f', 2) : QString();
        const QString drift = c.drift ? QString::number(*c.drift, 'f', 2) : QString();
        setCell(c.channel, Residual, c.applied ? residual : residual + QStringLiteral(" ✗"));
        // Drift is marked only where the offset was applied, so a channel gets one ✗ at most and
        // goes into one of the two lists.
        setCell(c.channel, Drift,
                c.applied && c.referenceMoved ? drift + QStringLiteral(" ✗") : drift);
        if (!c.applied)
            notApplied << name;
        else if (c.referenceMoved)
            moved << name;
    }
    QString error;
    const QDateTime now = services_.wallClock();
    const QString port = QStringLiteral("COM%1").arg(services_.comm.PortNo());
    // A record that can't be written doesn't stop the rest: the status ends with the error, and
    // restoring and the signal go on as usual.
    const bool recorded =
        Calibration::appendRecord(services_.recordPath, calibration_->record(now, port), &error);
    QString status;
    // Offsets not applied come first. If CH2 did not follow and CH5 moved, the status names CH2
    // only, and CH5 shows by its ✗ under drift.
    if (!notApplied.isEmpty())
        status = tr("已写入，但%1的读数没有随新偏移变化。").arg(notApplied.join(u'、'));
    else if (!moved.isEmpty())
        status = tr("已写入，但%1的温度在测量后变化了，参考温度已不准：请待稳定后重新校准。")
                     .arg(moved.join(u'、'));
    else
        status = tr("已写入，新偏移已生效，温度稳定。");
    status += recordText(recorded, services_.recordPath, error);
    ui->lblStatus->setText(status);
    // Set before the release, as onTalking reads it to enable btnRestore.
    restorable_ = true;
    lease_->release();
    emit offsetsInModule(offsets);
}

QString CalibrationDialog::recordText(bool recorded, const QString& path, const QString& error) {
    const QString shown = FileChooser::shown(path);
    // Both arguments go into one arg() call, so a "%2" within the path is not taken for the place
    // of the error.
    return recorded ? tr("记录已写入 %1").arg(shown) : tr("无法写入记录 %1：%2").arg(shown, error);
}

void CalibrationDialog::restore() {
    if (!services_.comm.PortOpen()) {
        services_.engine.Refuse(tr("串口未打开!"));
        return;
    }
    ui->lblStatus->setText(tr("恢复中…"));
    if (!lease_->borrow([this] { calibration_->restore(); }))
        ui->lblStatus->clear();
}

void CalibrationDialog::onRestored() {
    QMap<int, qint16> offsets;
    // Goes over all measured channels, refused ones too, unlike showWritten, so the window gets
    // the old offset of each.
    for (const ChannelCalibration& c : calibration_->channels()) {
        offsets[c.channel] = c.oldOffset;
        setCell(c.channel, Offset, tenths(c.oldOffset));
        setCell(c.channel, Residual, QString());
        setCell(c.channel, Drift, QString());
    }
    ui->lblStatus->setText(tr("已恢复原值。"));
    restorable_ = false;
    lease_->release();
    emit offsetsInModule(offsets);
}

QString CalibrationDialog::stepText(const QString& what) {
    // The calibration names the step that failed in velkor-cli's words.
    static const std::pair<const char*, const char*> kSteps[] = {
        {"reading the random ID", QT_TR_NOOP("读取随机ID")},
        {"reading the offsets", QT_TR_NOOP("读取偏移值")},
        {"reading the temperatures", QT_TR_NOOP("读取温度")},
        {"writing the offsets", QT_TR_NOOP("写入偏移值")},
        {"reading the offsets back", QT_TR_NOOP("回读偏移值")},
        {"writing the previous offsets", QT_TR_NOOP("写回原偏移值")},
    };
    // The match is exact, so a step reworded in the calibration must be reworded in this table
    // too; an unknown step is shown as it came.
    for (const auto& [english, text] : kSteps) {
        if (what == QLatin1String(english))
            return tr(text);
    }
    return what;
}

// restorable_ is left as it was, so a restore that failed can be tried again.
void CalibrationDialog::onFailed(const QString& what, const ModbusResult& result) {
    const QString why = result.status == ModbusResult::Status::Exception
                            ? tr("模块拒绝 (异常码 %1)").arg(result.exceptionCode)
                            : tr("无应答或应答错误");
    ui->lblStatus->setText(tr("通讯失败：%1 (%2)").arg(why, stepText(what)));
    lease_->release();
}

void CalibrationDialog::onReadBackDiffers(const QString& which) {
    // The other end of a write: offsetsInModule is not emitted here, as what the module holds is
    // not what was asked for.
    ui->lblStatus->setText(tr("回读不一致：%1").arg(which));
    // What was written may be in the module in part: the old values can go back.
    restorable_ = true;
    lease_->release();
}

void CalibrationDialog::closeEvent(QCloseEvent* event) {
    if (talking()) {
        event->ignore(); // the module is being talked to; the window waits for the end
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a QDialog through reject(), so closeEvent alone would not keep the window open
// while the module is being talked to.
void CalibrationDialog::reject() {
    if (!talking())
        QDialog::reject();
}
