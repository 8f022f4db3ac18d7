// The trend window's chart on Qt Charts, and the plugin that makes it: the
// only code of the program that links Qt Charts.
#pragma once

#include "trendchart.h"

#include <QChartView>
#include <QObject>

class QDateTimeAxis;
class QValueAxis;

class TrendChartView : public QChartView, public TrendChart {
    Q_OBJECT
public:
    TrendChartView(const QList<TrendChartFactory::Channel>& channels,
                   std::function<void(int)> legendClicked, QWidget* parent);

    QWidget* view() override { return this; }
    QChart* chart() const override { return chart_; }
    QLineSeries* channelSeries(int channel) const override;
    void setAxisTitles(const QString& time, const QString& value) override;
    void setTimeRange(qint64 fromMs, qint64 toMs, const QString& format) override;
    void setValueRange(double low, double high, int tickCount, const QString& labelFormat) override;
    void setRuns(int channel, const QList<QList<QPointF>>& runs) override;
    void setChannelShown(int channel, bool shown) override;

private:
    QChart* chart_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* valueAxis_;
    QList<QColor> colours_;
    QList<bool> shown_;
    // Per channel: the legend's series first, then one per further run.
    QList<QList<QLineSeries*>> series_;
};

class TrendChartPlugin : public QObject, public TrendChartFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TrendChartFactory_iid)
    Q_INTERFACES(TrendChartFactory)
public:
    TrendChart* create(const QList<Channel>& channels, std::function<void(int)> legendClicked,
                       QWidget* parent) override;
};
