#include "trendwindow.h"

#include "prompter.h"
#include "replytext.h"
#include "requestengine.h"
#include "timebase.h"
#include "ui_trendwindow.h"

#include <QCloseEvent>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHeaderView>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QValueAxis>

#include <cmath>

using namespace ModuleRegisters;

namespace {

// The read-all request of the main window's 读取所有: station 0, CH1..CH8.
const QString kPollText = QStringLiteral("00 03 00 28 00 08");

// Eight colours told apart easily, also by most colour-blind eyes.
const std::array<QColor, kChannels> kColours = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                                                QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
                                                QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                                QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

// A chart draws a few thousand points per line smoothly; longer runs are
// thinned evenly, keeping their ends.
constexpr qsizetype kMaxPointsPerChannel = 3000;

QList<QList<QPointF>> splitAtPauses(const QList<QList<QPointF>>& runs, qint64 pauseMs) {
    QList<QList<QPointF>> split;
    for (const QList<QPointF>& run : runs) {
        split.append(QList<QPointF>());
        for (const QPointF& p : run) {
            if (!split.last().isEmpty() && p.x() - split.last().last().x() > double(pauseMs))
                split.append(QList<QPointF>());
            split.last().append(p);
        }
    }
    return split;
}

QString degrees(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("—");
}

} // namespace

const QList<qint64> TrendWindow::kSpansMs = {60'000,    5 * 60'000,    10 * 60'000,   30 * 60'000,
                                             3'600'000, 6 * 3'600'000, 24 * 3'600'000};

QStringList TrendWindow::statisticNames() {
    return {tr("最新"), tr("最小"), tr("最大"), tr("平均")};
}

void TrendWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        ui->btnStartPause->setText(ui->btnStartPause->isChecked() ? tr("暂停") : tr("开始"));
        timeAxis_->setTitleText(tr("时间"));
        valueAxis_->setTitleText(tr("温度 (°C)"));
        ui->tableStats->setVerticalHeaderLabels(statisticNames());
    }
    QWidget::changeEvent(event);
}

TrendWindow::TrendWindow(RequestEngine& engine, TimeBase& time, Prompter& prompter,
                         std::function<QDateTime()> wallClock, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TrendWindow>()), engine_(engine),
      prompter_(prompter), wallClock_(std::move(wallClock)), pollTimer_(time.createTimer(this)),
      chart_(new QChart), timeAxis_(new QDateTimeAxis), valueAxis_(new QValueAxis) {
    ui->setupUi(this);
    shown_.fill(true);

    chart_->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis_->setTitleText(tr("时间"));
    valueAxis_->setTitleText(tr("温度 (°C)"));
    valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    for (int ch = 0; ch < kChannels; ++ch) {
        auto* series = new QLineSeries;
        series->setName(QStringLiteral("CH%1").arg(ch + 1));
        series->setColor(kColours[size_t(ch)]);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        series_[size_t(ch)].append(series);
        // A click on a channel's legend entry hides or shows all its runs.
        const QList<QLegendMarker*> markers = chart_->legend()->markers(series);
        for (QLegendMarker* marker : markers)
            connect(marker, &QLegendMarker::clicked, this,
                    [this, ch] { setChannelShown(ch, !shown_[size_t(ch)]); });
    }
    chart_->legend()->setAlignment(Qt::AlignTop);
    ui->chartView->setChart(chart_);
    ui->chartView->setRenderHint(QPainter::Antialiasing);

    ui->tableStats->setRowCount(4);
    ui->tableStats->setColumnCount(kChannels);
    ui->tableStats->setVerticalHeaderLabels(statisticNames());
    QStringList channels;
    for (int ch = 1; ch <= kChannels; ++ch)
        channels << QStringLiteral("CH%1").arg(ch);
    ui->tableStats->setHorizontalHeaderLabels(channels);
    ui->tableStats->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int row = 0; row < 4; ++row) {
        for (int ch = 0; ch < kChannels; ++ch) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            ui->tableStats->setItem(row, ch, item);
        }
    }

    pollTimer_->setEnabled(false);
    pollTimer_->setInterval(ui->spinInterval->value() * 1000);
    connect(pollTimer_, &LentTimer::Timer, this, &TrendWindow::poll);
    connect(ui->btnStartPause, &QPushButton::toggled, this, [this](bool on) {
        ui->btnStartPause->setText(on ? tr("暂停") : tr("开始"));
        pollTimer_->setEnabled(on);
        if (on)
            poll(); // the first values at once, not an interval later
    });
    connect(ui->spinInterval, &QSpinBox::valueChanged, this,
            [this](int s) { pollTimer_->setInterval(s * 1000); });
    connect(ui->comboSpan, &QComboBox::currentIndexChanged, this, &TrendWindow::refresh);
    connect(ui->btnExportCsv, &QPushButton::clicked, this, &TrendWindow::chooseCsvFile);
    connect(ui->btnExportPng, &QPushButton::clicked, this, &TrendWindow::choosePngFile);
    connect(&engine_, &RequestEngine::decode, this, &TrendWindow::onDecode);
    refresh();
}

TrendWindow::~TrendWindow() = default;

bool TrendWindow::running() const {
    return ui->btnStartPause->isChecked();
}

void TrendWindow::setRunning(bool on) {
    ui->btnStartPause->setChecked(on);
}

QLineSeries* TrendWindow::channelSeries(int channel) const {
    return series_[size_t(channel)].first();
}

qint64 TrendWindow::spanMs() const {
    return kSpansMs.value(ui->comboSpan->currentIndex(), kSpansMs[2]);
}

void TrendWindow::poll() {
    // A poll that got nothing by the next one is a gap at its own time.
    if (pollOutstanding_) {
        recorder_.addMissing(pollTime_);
        pollOutstanding_ = false;
        refresh();
    }
    // The operator goes first: while a request waits for its reply, this
    // poll is skipped, and the next one tries again.
    const QDateTime now = wallClock_();
    const RequestEngine::PollRefusal refusal =
        engine_.SendPoll(kPollText, PendingCode::ReadAllTemperatures, !ui->chkNoLog->isChecked());
    if (refusal == RequestEngine::PollRefusal::None) {
        pollOutstanding_ = true;
        pollTime_ = now;
        ui->lblStatus->clear();
        return;
    }
    ui->lblStatus->setText(tr("%1 未轮询：%2")
                               .arg(now.toString(QStringLiteral("HH:mm:ss")), whyNot(refusal)));
}

QString TrendWindow::whyNot(RequestEngine::PollRefusal refusal) const {
    using R = RequestEngine::PollRefusal;
    switch (refusal) {
    case R::PortClosed:
        return tr("串口未打开");
    case R::Scanning:
        return tr("正在自动查找");
    case R::DialogTalking:
        return engine_.LineBorrowerName() + tr("正在与模块通讯");
    case R::AwaitingReply:
        return tr("正在等待应答");
    case R::SendFailed:
        return tr("发送失败");
    case R::None:
        break;
    }
    return {};
}

void TrendWindow::onDecode(int code) {
    // Every read-all reply counts, the operator's 读取所有 as well as a poll's.
    if (code != PendingCode::ReadAllTemperatures || !running())
        return;
    TemperatureCsv::Row row;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (const auto reg = ReplyText::RegisterBytes(engine_.RecvBytes, 2 * ch + 3))
            row[size_t(ch)] = qint16(reg->first << 8 | reg->second);
    }
    recorder_.add(wallClock_(), row);
    pollOutstanding_ = false;
    refresh();
}

void TrendWindow::setChannelShown(int channel, bool shown) {
    shown_[size_t(channel)] = shown;
    for (QLineSeries* series : series_[size_t(channel)])
        series->setVisible(shown);
    // A hidden series hides its legend entry too; it stays, dimmed, to be clicked again.
    for (QLegendMarker* marker : chart_->legend()->markers(channelSeries(channel))) {
        marker->setVisible(true);
        QColor label = marker->labelBrush().color();
        label.setAlphaF(shown ? 1.0 : 0.4);
        marker->setLabelBrush(label);
        QColor box = kColours[size_t(channel)];
        box.setAlphaF(shown ? 1.0 : 0.4);
        marker->setBrush(box);
    }
    refresh();
}

void TrendWindow::refresh() {
    const qint64 span = spanMs();
    const QDateTime now = wallClock_();
    qint64 to = now.toMSecsSinceEpoch();
    if (const auto last = recorder_.lastMs())
        to = std::max(to, *last);
    const qint64 from = to - span;
    timeAxis_->setFormat(span > 3'600'000 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));

    // Readings further apart than a few intervals were not polled in
    // between (paused, or the port was closed): no line joins them.
    const qint64 pauseMs = qint64(ui->spinInterval->value()) * 1000 * 5 / 2;
    for (int ch = 0; ch < kChannels; ++ch) {
        QList<QLineSeries*>& lines = series_[size_t(ch)];
        const QList<QList<QPointF>> runs = splitAtPauses(recorder_.segments(ch, from, to), pauseMs);
        qsizetype total = 0;
        for (const QList<QPointF>& run : runs)
            total += run.size();
        const qsizetype stride = std::max<qsizetype>(1, total / kMaxPointsPerChannel + 1);
        // One series per run, so a gap is never drawn across.
        while (lines.size() < std::max<qsizetype>(1, runs.size())) {
            auto* series = new QLineSeries;
            series->setColor(kColours[size_t(ch)]);
            series->setVisible(shown_[size_t(ch)]);
            chart_->addSeries(series);
            series->attachAxis(timeAxis_);
            series->attachAxis(valueAxis_);
            for (QLegendMarker* marker : chart_->legend()->markers(series))
                marker->setVisible(false);
            lines.append(series);
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QList<QPointF> points;
            if (i < runs.size()) {
                const QList<QPointF>& run = runs[i];
                if (stride == 1) {
                    points = run;
                } else {
                    for (qsizetype k = 0; k < run.size(); k += stride)
                        points.append(run[k]);
                    if (points.last() != run.last())
                        points.append(run.last());
                }
            }
            // A lone value between gaps is a point, which only a marker shows.
            lines[i]->setPointsVisible(points.size() == 1);
            lines[i]->replace(points);
        }
    }

    TrendRecorder::ChannelMask mask = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        mask |= shown_[size_t(ch)] ? TrendRecorder::ChannelMask(1u << ch) : 0;
    if (const auto range = recorder_.valueRange(from, to, mask)) {
        // Ticks at a round step (0.1, 0.2, 0.5, 1, 2, 5 ... degrees), at most
        // eight intervals, with a little room above and below the lines.
        const double low = range->first - 0.2;
        const double high = range->second + 0.2;
        double step = 0.1;
        for (int i = 0; (high - low) / step > 8; ++i)
            step *= (i % 3 == 1) ? 2.5 : 2;
        const double axisLow = std::floor(low / step) * step;
        const double axisHigh = std::max(std::ceil(high / step) * step, axisLow + step);
        valueAxis_->setRange(axisLow, axisHigh);
        valueAxis_->setTickCount(int(std::lround((axisHigh - axisLow) / step)) + 1);
        valueAxis_->setLabelFormat(step < 1 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    } else {
        valueAxis_->setRange(0, 40);
        valueAxis_->setTickCount(5);
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        const TrendRecorder::Stats s = recorder_.stats(ch, from, to);
        ui->tableStats->item(0, ch)->setText(degrees(s.last));
        ui->tableStats->item(1, ch)->setText(degrees(s.min));
        ui->tableStats->item(2, ch)->setText(degrees(s.max));
        ui->tableStats->item(3, ch)->setText(s.mean ? QString::number(*s.mean, 'f', 2)
                                                    : QStringLiteral("—"));
    }
}

bool TrendWindow::exportCsv(const QString& path, QString* error) const {
    return recorder_.writeCsv(path, error);
}

bool TrendWindow::exportPng(const QString& path) const {
    return ui->chartView->grab().save(path, "PNG");
}

void TrendWindow::chooseCsvFile() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出CSV"), QStringLiteral("trend.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!exportCsv(path, &error))
        prompter_.message(this, tr("警告"), tr("无法写入 %1：%2").arg(path, error),
                          QMessageBox::Warning);
    else
        ui->lblStatus->setText(tr("已导出 %1").arg(path));
}

void TrendWindow::choosePngFile() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出PNG"), QStringLiteral("trend.png"), QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    if (!exportPng(path))
        prompter_.message(this, tr("警告"), tr("无法写入 %1").arg(path), QMessageBox::Warning);
    else
        ui->lblStatus->setText(tr("已导出 %1").arg(path));
}

void TrendWindow::closeEvent(QCloseEvent* event) {
    // Polling stops with the window; what was recorded stays for the next F6.
    setRunning(false);
    event->accept();
}
