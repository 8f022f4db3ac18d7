/*
 * Polls the module's temperatures at a set interval, records the replies and shows them as a chart
 * and a table. The start button's checked state is the running state: toggling it starts or stops
 * the poller, whose due signal leads to poll(). Replies arrive separately, through the engine's
 * decode signal in onDecode(), and polls without one through the poller's missed signal; both add
 * to recorder_ and call refresh(). refresh() rebuilds chart and table from the recorder and the
 * controls, so a new span or channel choice needs no other update. Without the chart plugin chart_
 * stays null and the rest works on.
 */
#include "trendwindow.h"

#include "filechooser.h"
#include "keptentries.h"

#include "plugins.h"
#include "poller.h"
#include "prompter.h"
#include "replytext.h"
#include "requestengine.h"
#include "timebase.h"
#include "trendchart.h"
#include "ui_trendwindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>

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

// Cuts a run wherever two neighbouring points lie more than pauseMs apart; a distance of exactly
// pauseMs stays joined. With pauseMs 5000, points at 0, 2000, 7000 and 12001 become two lists, the
// last point alone in the second. Non-empty runs give non-empty lists, which the thinning in
// refresh() relies on when it calls last().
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

// The index of comboSpan picks the entry, so the order here must match the order of its items.
// Entry 2, 10 minutes, also serves as the fallback in spanMs().
const QList<qint64> TrendWindow::kSpansMs = {60'000,    5 * 60'000,    10 * 60'000,   30 * 60'000,
                                             3'600'000, 6 * 3'600'000, 24 * 3'600'000};

// The order is that of the table rows, which refresh() fills by number: 0 latest, 1 lowest, 2
// highest, 3 mean. A new name needs a new row there and in the constructor.
QStringList TrendWindow::statisticNames() {
    return {tr("最新"), tr("最小"), tr("最大"), tr("平均")};
}

void TrendWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        const KeptEntries kept(this);
        ui->retranslateUi(this);
        // retranslateUi() puts the form's own caption back on the button, so the one that fits the
        // running state has to be set after it. The chart's texts and the row headers are set in
        // code and need the same renewal.
        ui->btnStartPause->setText(ui->btnStartPause->isChecked() ? tr("暂停") : tr("开始"));
        if (chart_) {
            chart_->setAxisTitles(tr("时间"), tr("温度 (°C)"));
            nameChart();
        }
        ui->tableStats->setVerticalHeaderLabels(statisticNames());
    }
    QWidget::changeEvent(event);
}

// wallClock must hold a callable: refresh() already calls it before the constructor ends. The
// engine, prompter and file chooser are kept by reference and must outlive the window.
TrendWindow::TrendWindow(RequestEngine& engine, TimeBase& time, Prompter& prompter,
                         FileChooser& files, std::function<QDateTime()> wallClock, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TrendWindow>()), engine_(engine),
      prompter_(prompter), files_(files), wallClock_(std::move(wallClock)),
      poller_(new Poller(*time.createTimer(this), time, this)) {
    ui->setupUi(this);
    shown_.fill(true);

    QString chartError;
    // When the cast yields null, chart_ stays null and chartError is shown in the status line at
    // the end.
    if (auto* factory = qobject_cast<TrendChartFactory*>(
            Plugins::load(QStringLiteral("velkor_trendchart"), &chartError))) {
        QList<TrendChartFactory::Channel> channels;
        for (int ch = 0; ch < kChannels; ++ch)
            channels.append({QStringLiteral("CH%1").arg(ch + 1), kColours[size_t(ch)]});
        // A click on a channel's legend entry hides or shows all its runs.
        chart_ = factory->create(
            channels, [this](int ch) { setChannelShown(ch, !shown_[size_t(ch)]); }, ui->chartArea);
        ui->chartLayout->addWidget(chart_->view());
        chart_->setAxisTitles(tr("时间"), tr("温度 (°C)"));
        nameChart();
        // Tab reaches the chart where it shows, between the controls and the statistics.
        setTabOrder(ui->btnExportPng, chart_->view());
        setTabOrder(chart_->view(), ui->tableStats);
    }

    ui->tableStats->setRowCount(4);
    ui->tableStats->setColumnCount(kChannels);
    ui->tableStats->setVerticalHeaderLabels(statisticNames());
    QStringList channels;
    for (int ch = 1; ch <= kChannels; ++ch)
        channels << QStringLiteral("CH%1").arg(ch);
    ui->tableStats->setHorizontalHeaderLabels(channels);
    ui->tableStats->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Every cell gets its item here, before the first refresh(), because refresh() writes through
    // item() without a null test.
    for (int row = 0; row < 4; ++row) {
        for (int ch = 0; ch < kChannels; ++ch) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            ui->tableStats->setItem(row, ch, item);
        }
    }

    // The spin box counts in seconds, the poller in milliseconds.
    poller_->setInterval(ui->spinInterval->value() * 1000);
    connect(poller_, &Poller::due, this, &TrendWindow::poll);
    // A poll that got nothing by the next one is a gap at its own time.
    connect(poller_, &Poller::missed, this, [this] {
        recorder_.addMissing(pollTime_);
        refresh();
    });
    // Runs for a click as well as for setRunning(), so the caption and the poller cannot part
    // ways.
    connect(ui->btnStartPause, &QPushButton::toggled, this, [this](bool on) {
        ui->btnStartPause->setText(on ? tr("暂停") : tr("开始"));
        if (on)
            poller_->start(); // the first values at once, not an interval later
        else
            poller_->stop();
    });
    connect(ui->spinInterval, &QSpinBox::valueChanged, this,
            [this](int s) { poller_->setInterval(s * 1000); });
    connect(ui->comboSpan, &QComboBox::currentIndexChanged, this, &TrendWindow::refresh);
    connect(ui->btnExportCsv, &QPushButton::clicked, this, &TrendWindow::chooseCsvFile);
    connect(ui->btnExportPng, &QPushButton::clicked, this, &TrendWindow::choosePngFile);
    connect(&engine_, &RequestEngine::decode, this, &TrendWindow::onDecode);
    refresh();
    // Without the chart the window still records, shows the statistics and
    // exports CSV.
    if (!chart_)
        ui->lblStatus->setText(tr("无法加载趋势图：%1").arg(chartError));
}

TrendWindow::~TrendWindow() = default;

// Needs chart_ to be set; both callers test it first.
void TrendWindow::nameChart() {
    chart_->view()->setAccessibleName(tr("温度趋势图"));
    chart_->view()->setAccessibleDescription(tr("每个通道一条曲线；点击图例隐藏或显示该通道"));
}

bool TrendWindow::running() const {
    return ui->btnStartPause->isChecked();
}

// Goes through the button, whose toggled handler does the work. Setting the state it already has
// emits no signal, so a repeated call changes nothing.
void TrendWindow::setRunning(bool on) {
    ui->btnStartPause->setChecked(on);
}

QLineSeries* TrendWindow::channelSeries(int channel) const {
    return chart_ ? chart_->channelSeries(channel) : nullptr;
}

QChart* TrendWindow::chart() const {
    return chart_ ? chart_->chart() : nullptr;
}

// An index outside the list, such as -1 for no selection, gives 10 minutes.
qint64 TrendWindow::spanMs() const {
    return kSpansMs.value(ui->comboSpan->currentIndex(), kSpansMs[2]);
}

void TrendWindow::poll() {
    // The operator goes first: while a request waits for its reply, this
    // poll is skipped, and the next one tries again.
    const QDateTime now = wallClock_();
    const RequestEngine::PollRefusal refusal =
        engine_.SendPoll(kPollText, PendingCode::ReadAllTemperatures, !ui->chkNoLog->isChecked());
    // Only a poll that went out is reported to the poller and sets pollTime_, the time a gap is
    // recorded at if no reply comes. A refused poll records nothing and just shows its reason.
    if (refusal == RequestEngine::PollRefusal::None) {
        poller_->sent();
        pollTime_ = now;
        ui->lblStatus->clear();
        return;
    }
    ui->lblStatus->setText(
        tr("%1 未轮询：%2").arg(now.toString(QStringLiteral("HH:mm:ss")), whyNot(refusal)));
}

QString TrendWindow::whyNot(RequestEngine::PollRefusal refusal) const {
    using R = RequestEngine::PollRefusal;
    // There is no default case, so a compiler can warn when a new refusal is not handled. None
    // leaves the switch and gives an empty text.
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

void TrendWindow::onDecode(PendingCode code) {
    // Every read-all reply counts, the operator's 读取所有 as well as a poll's.
    if (code != PendingCode::ReadAllTemperatures || !running())
        return;
    TemperatureCsv::Row row;
    for (int ch = 0; ch < kChannels; ++ch) {
        // Three bytes come before the registers, so CH1 is read at offset 3 and CH8 at 17, high
        // byte first. The cast to qint16 brings back the sign: 0xFF9C becomes -100, or -10.0
        // degrees. A register that cannot be read leaves its cell empty, which the recorder keeps
        // as a gap.
        if (const auto reg = ReplyText::RegisterBytes(engine_.RecvBytes, 2 * ch + 3))
            row[size_t(ch)] = qint16(reg->first << 8 | reg->second);
    }
    recorder_.add(wallClock_(), row);
    poller_->answered();
    refresh();
}

// The channel must be 0..7, as it indexes shown_ unchecked. The refresh is needed because the
// y-axis fits the shown channels only; the statistics table goes on listing hidden ones.
void TrendWindow::setChannelShown(int channel, bool shown) {
    shown_[size_t(channel)] = shown;
    if (chart_)
        chart_->setChannelShown(channel, shown);
    refresh();
}

void TrendWindow::refresh() {
    const qint64 span = spanMs();
    const QDateTime now = wallClock_();
    qint64 to = now.toMSecsSinceEpoch();
    // If the clock was set back, the newest sample may lie after now; the axis then ends at that
    // sample, so it stays in view.
    if (const auto last = recorder_.lastMs())
        to = std::max(to, *last);
    const qint64 from = to - span;
    if (chart_)
        chart_->setTimeRange(
            from, to, span > 3'600'000 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));

    // Readings further apart than a few intervals were not polled in
    // between (paused, or the port was closed): no line joins them.
    const qint64 pauseMs = qint64(ui->spinInterval->value()) * 1000 * 5 / 2;
    for (int ch = 0; chart_ && ch < kChannels; ++ch) {
        QList<QList<QPointF>> runs = splitAtPauses(recorder_.segments(ch, from, to), pauseMs);
        qsizetype total = 0;
        for (const QList<QPointF>& run : runs)
            total += run.size();
        // The stride comes from the channel's total over all its runs. Up to 2999 points it is 1
        // and nothing is thinned; 86,400 points give 28 + 1 = 29, which leaves about 2980.
        const qsizetype stride = std::max<qsizetype>(1, total / kMaxPointsPerChannel + 1);
        if (stride > 1) {
            for (QList<QPointF>& run : runs) {
                QList<QPointF> points;
                for (qsizetype k = 0; k < run.size(); k += stride)
                    points.append(run[k]);
                // The stride can step over the last point, which would make the line end too
                // early, before a gap or the newest reading.
                if (points.last() != run.last())
                    points.append(run.last());
                run = points;
            }
        }
        chart_->setRuns(ch, runs);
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
        // The factors 2, 2.5, 2 repeat and lead through 0.1, 0.2, 0.5 and 1. For values from 20.0
        // to 25.0 the height is 5.4, so the step grows to 1 and the axis runs from 19 to 26 with 8
        // ticks.
        for (int i = 0; (high - low) / step > 8; ++i)
            step *= (i % 3 == 1) ? 2.5 : 2;
        const double axisLow = std::floor(low / step) * step;
        const double axisHigh = std::max(std::ceil(high / step) * step, axisLow + step);
        if (chart_)
            chart_->setValueRange(axisLow, axisHigh,
                                  int(std::lround((axisHigh - axisLow) / step)) + 1,
                                  step < 1 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    } else if (chart_) {
        // With no value to fit, a fixed axis from 0 to 40 stands in.
        chart_->setValueRange(0, 40, 5, QString());
    }

    for (int ch = 0; ch < kChannels; ++ch) {
        const TrendRecorder::Stats s = recorder_.stats(ch, from, to);
        ui->tableStats->item(0, ch)->setText(degrees(s.last));
        ui->tableStats->item(1, ch)->setText(degrees(s.min));
        ui->tableStats->item(2, ch)->setText(degrees(s.max));
        // The mean gets two decimals, since it can fall between the tenths the readings come in.
        ui->tableStats->item(3, ch)->setText(s.mean ? QString::number(*s.mean, 'f', 2)
                                                    : QStringLiteral("—"));
    }
}

bool TrendWindow::exportCsv(const QString& path, QString* error) const {
    return recorder_.writeCsv(path, error);
}

// Saves the chart view as it is on screen, with the current span and hidden channels, while the
// CSV holds the whole record. Returns false without a chart.
bool TrendWindow::exportPng(const QString& path) const {
    return chart_ && chart_->view()->grab().save(path, "PNG");
}

void TrendWindow::chooseCsvFile() {
    const QString path = files_.saveFile(this, tr("导出CSV"), QStringLiteral("trend.csv"),
                                         QStringLiteral("CSV (*.csv)"));
    // An empty path counts as no choice: nothing is written and no message appears.
    if (path.isEmpty())
        return;
    QString error;
    if (!exportCsv(path, &error))
        prompter_.message(this, tr("警告"),
                          tr("无法写入 %1：%2").arg(FileChooser::shown(path), error),
                          QMessageBox::Warning);
    else
        ui->lblStatus->setText(tr("已导出 %1").arg(FileChooser::shown(path)));
}

void TrendWindow::choosePngFile() {
    const QString path = files_.saveFile(this, tr("导出PNG"), QStringLiteral("trend.png"),
                                         QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    if (!exportPng(path))
        prompter_.message(this, tr("警告"), tr("无法写入 %1").arg(FileChooser::shown(path)),
                          QMessageBox::Warning);
    else
        ui->lblStatus->setText(tr("已导出 %1").arg(FileChooser::shown(path)));
}

void TrendWindow::closeEvent(QCloseEvent* event) {
    // Polling stops with the window; what was recorded stays for the next F6.
    setRunning(false);
    event->accept();
}
