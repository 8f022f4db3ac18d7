/*
 * Runs a bus scan from a first to a last station number and lists each station that answers as a
 * table row. attach() supplies the scan, the line lease and the port, and wires their signals;
 * until then scan() and cancel() do nothing. scan() borrows the lease and starts the search,
 * onFound() adds rows as results arrive, and onFinished() reports the count and gives the lease
 * back.
 */
#include "stationscan.h"

#include "linelease.h"
#include "moduletext.h"

#include "busscan.h"
#include "ccomm.h"
#include "linesettings.h"
#include "modbusclient.h"
#include "moduleregisters.h"
#include "ui_stationscan.h"

#include <QEvent>
#include <QHeaderView>

using namespace ModuleRegisters;

namespace {
// The order must match the header labels in retranslate() and the texts in onFound(), which are
// both placed by position.
enum Column { Station, RandomId, Rate, Parity, StopBits, ColumnCount };
} // namespace

StationScan::StationScan(QWidget* parent)
    : QGroupBox(parent), ui(std::make_unique<Ui::StationScan>()) {
    ui->setupUi(this);
    QTableWidget* table = ui->tableStations;
    table->setColumnCount(ColumnCount);
    // Needs the column count set first: labels beyond the existing columns are dropped.
    retranslate();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        emit stationChosen(ui->tableStations->item(row, Station)->text());
    });
    connect(ui->btnScan, &QPushButton::clicked, this, &StationScan::scan);
    connect(ui->btnCancelScan, &QPushButton::clicked, this, &StationScan::cancel);
    // Keeps the range from running backwards: with last at 10, setting first to 20 raises last to
    // 20.
    connect(ui->spinFirst, &QSpinBox::valueChanged, ui->spinLast, &QSpinBox::setMinimum);
}

// Defined here, where Ui::StationScan is complete, as the unique_ptr needs to delete it.
StationScan::~StationScan() = default;

void StationScan::attach(const Services& services) {
    // Services has reference members and so cannot be assigned; emplace builds it in place. What
    // it refers to must outlive its use here.
    services_.emplace(services);
    connect(&services.lease, &LineLease::heldChanged, this, &StationScan::updateButtons);
    connect(&services.scan, &BusScan::progress, this, &StationScan::progress);
    connect(&services.scan, &BusScan::stationFound, this, &StationScan::onFound);
    connect(&services.scan, &BusScan::finished, this, &StationScan::onFinished);
    updateButtons();
}

void StationScan::updateButtons() {
    ui->btnScan->setEnabled(!services_ || !services_->lease.held());
    ui->btnCancelScan->setEnabled(services_ && services_->scan.busy());
}

void StationScan::scan() {
    if (!services_ || !services_->ready())
        return;
    const QList<int> stations = BusScan::range(ui->spinFirst->value(), ui->spinLast->value());
    emit progress(0, int(stations.size()));
    emit status(tr("查找站点…"));
    // The lease outlasts this call: onFinished() releases it.
    const bool started = services_->lease.borrow([this, stations] {
        ui->tableStations->setRowCount(0);
        const LineSettings line = LineSettings::ofPort(services_->comm);
        // An adapter holds what it receives for its latency timer, as
        // velkor-cli scan allows for: a reply that started at once must not
        // miss its station's wait.
        services_->scan.setAdapterLatency(services_->comm.AdapterLatencyMs());
        // Behind a gateway a reply takes its bus's time and the network's,
        // which the rate cannot tell: each station waits as a request does.
        const cComm& comm = services_->comm;
        services_->scan.setFixedWait(
            comm.RatesApply(comm.PortNo()) ? 0 : ModbusClient::kDefaultTimeoutMs);
        services_->scan.start(stations, line.rate, line.bitsPerByte());
        // Refreshed again now that the scan has started, so that the cancel button sees busy().
        updateButtons();
    });
    // Takes back the searching text set above.
    if (!started)
        emit status(QString());
}

void StationScan::cancel() {
    if (services_)
        services_->scan.cancel();
}

void StationScan::onFound(const FoundStation& f) {
    QTableWidget* table = ui->tableStations;
    const int row = table->rowCount();
    table->insertRow(row);
    // Without details only the station and rate are shown; the other cells stay blank.
    const QStringList texts = {
        QString::number(f.station), f.detailsRead ? QString::number(f.randomId) : QString(),
        ModuleText::value(kBaudIndex, f.baudIndex),
        f.detailsRead ? ModuleText::value(kParity, f.parity) : QString(),
        f.detailsRead ? ModuleText::value(kStopBits, f.stopBits) : QString()};
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, column, item);
    }
}

void StationScan::onFinished(bool cancelled) {
    // One row per station found, since scan() emptied the table.
    const int n = ui->tableStations->rowCount();
    emit status(cancelled ? tr("查找已停止，找到 %n 个站。", nullptr, n)
                          : tr("查找完成，找到 %n 个站。", nullptr, n));
    services_->lease.release();
}

void StationScan::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        retranslate();
    }
    QGroupBox::changeEvent(event);
}

void StationScan::retranslate() {
    ui->tableStations->setHorizontalHeaderLabels(
        {tr("站地址"), tr("随机ID"), tr("波特率"), tr("校验"), tr("停止位")});
}
