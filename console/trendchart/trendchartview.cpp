/*
 * Draws each channel as one or more line series on shared time and value axes. A channel's first
 * series stands for it in the legend; setRuns adds more when gaps split the data and keeps them
 * for later use. Colours, visibility and series are held in parallel lists indexed by channel,
 * from which added series take their look.
 */
#include "trendchartview.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

TrendChartView::TrendChartView(const QList<TrendChartFactory::Channel>& channels,
                               std::function<void(int)> legendClicked, QWidget* parent)
    : QChartView(parent), chart_(new QChart), timeAxis_(new QDateTimeAxis),
      valueAxis_(new QValueAxis) {
    chart_->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    valueAxis_->setLabelFormat(QStringLiteral("%.1f"));
    // The axes join the chart before any series is attached to them, since attachAxis works only
    // between a series and an axis of the same chart. The chart also takes ownership of both.
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    for (qsizetype ch = 0; ch < channels.size(); ++ch) {
        auto* series = new QLineSeries;
        series->setName(channels[ch].name);
        series->setColor(channels[ch].colour);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        series_.append({series});
        colours_.append(channels[ch].colour);
        shown_.append(true);
        // A click on a channel's legend entry hides or shows all its runs.
        const QList<QLegendMarker*> markers = chart_->legend()->markers(series);
        // A click only reports the channel; nothing changes in the chart until setChannelShown is
        // called.
        for (QLegendMarker* marker : markers)
            connect(marker, &QLegendMarker::clicked, this,
                    [legendClicked, ch] { legendClicked(int(ch)); });
    }
    chart_->legend()->setAlignment(Qt::AlignTop);
    setChart(chart_);
    setRenderHint(QPainter::Antialiasing);
}

// value() makes an unknown channel yield a null pointer instead of reading out of range.
QLineSeries* TrendChartView::channelSeries(int channel) const {
    return series_.value(channel).value(0);
}

void TrendChartView::setAxisTitles(const QString& time, const QString& value) {
    timeAxis_->setTitleText(time);
    valueAxis_->setTitleText(value);
}

void TrendChartView::setTimeRange(qint64 fromMs, qint64 toMs, const QString& format) {
    timeAxis_->setFormat(format);
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(fromMs),
                        QDateTime::fromMSecsSinceEpoch(toMs));
}

// The tick count includes both ends: 0 to 100 with 6 ticks puts a label every 20.
void TrendChartView::setValueRange(double low, double high, int tickCount,
                                   const QString& labelFormat) {
    valueAxis_->setRange(low, high);
    valueAxis_->setTickCount(tickCount);
    if (!labelFormat.isEmpty())
        valueAxis_->setLabelFormat(labelFormat);
}

void TrendChartView::setRuns(int channel, const QList<QList<QPointF>>& runs) {
    if (channel < 0 || channel >= series_.size())
        return;
    // Series are added but never removed. If a channel with one line gets three runs, two lines
    // are added; if it then gets one run, the other two stay and are emptied below.
    QList<QLineSeries*>& lines = series_[channel];
    // One series per run, so a gap is never drawn across.
    while (lines.size() < std::max<qsizetype>(1, runs.size())) {
        auto* series = new QLineSeries;
        series->setColor(colours_[channel]);
        // Without this, a new gap in a hidden channel's data would bring part of its line back
        // into view.
        series->setVisible(shown_[channel]);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(valueAxis_);
        // The legend makes a marker for each series added; this one is hidden because the
        // channel's first series already provides the entry.
        for (QLegendMarker* marker : chart_->legend()->markers(series))
            marker->setVisible(false);
        lines.append(series);
    }
    // Runs over the lines, not the runs: value(i) gives an empty list past the last run, which
    // wipes what a surplus line drew before.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<QPointF> points = runs.value(i);
        // A lone value between gaps is a point, which only a marker shows.
        lines[i]->setPointsVisible(points.size() == 1);
        lines[i]->replace(points);
    }
}

void TrendChartView::setChannelShown(int channel, bool shown) {
    if (channel < 0 || channel >= series_.size())
        return;
    shown_[channel] = shown;
    for (QLineSeries* series : series_[channel])
        series->setVisible(shown);
    // The legend hides a marker together with its series, so the marker is shown again after the
    // series have been switched. Otherwise a hidden channel would have no entry left to click.
    for (QLegendMarker* marker : chart_->legend()->markers(channelSeries(channel))) {
        marker->setVisible(true);
        QColor label = marker->labelBrush().color();
        label.setAlphaF(shown ? 1.0 : 0.4);
        marker->setLabelBrush(label);
        // Starts from the stored colour and sets the opacity outright, so repeated clicks switch
        // between 0.4 and 1.0 and never fade the box further.
        QColor box = colours_[channel];
        box.setAlphaF(shown ? 1.0 : 0.4);
        marker->setBrush(box);
    }
}

// The parent widget owns the new view and deletes it; with a null parent that falls to the caller.
TrendChart* TrendChartPlugin::create(const QList<Channel>& channels,
                                     std::function<void(int)> legendClicked, QWidget* parent) {
    return new TrendChartView(channels, std::move(legendClicked), parent);
}
