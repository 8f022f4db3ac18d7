// The trend window's chart, behind an interface: the drawing lives in a
// plugin (console/trendchart/) that links Qt Charts, so that the program
// loads Qt Charts, and the OpenGL libraries it brings, only when the trend
// window first opens, not at every start.
//
// Channels are 0..7 for CH1..CH8; times are milliseconds since the epoch.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QtPlugin>

#include <functional>

class QChart;
class QLineSeries;
class QWidget;

class TrendChart {
public:
    virtual ~TrendChart() = default;

    // The view, a widget owned by the parent it was created with.
    virtual QWidget* view() = 0;
    virtual QChart* chart() const = 0;
    // The series that stands for the channel in the legend; its first run.
    virtual QLineSeries* channelSeries(int channel) const = 0;

    virtual void setAxisTitles(const QString& time, const QString& value) = 0;
    // format: the time labels' QDateTime format.
    virtual void setTimeRange(qint64 fromMs, qint64 toMs, const QString& format) = 0;
    // labelFormat: printf-style; empty keeps the one set before.
    virtual void setValueRange(double low, double high, int tickCount,
                               const QString& labelFormat) = 0;
    // Each run is drawn as its own line, so no line joins two runs; a run
    // of one point shows as a marker.
    virtual void setRuns(int channel, const QList<QList<QPointF>>& runs) = 0;
    // A hidden channel keeps its legend entry, dimmed, to be clicked again.
    virtual void setChannelShown(int channel, bool shown) = 0;
};

class TrendChartFactory {
public:
    struct Channel {
        QString name;
        QColor colour;
    };

    virtual ~TrendChartFactory() = default;
    // legendClicked(channel) runs on a click on the channel's legend entry.
    virtual TrendChart* create(const QList<Channel>& channels,
                               std::function<void(int)> legendClicked, QWidget* parent) = 0;
};

#define TrendChartFactory_iid "org.velkor.console.TrendChartFactory/1"
Q_DECLARE_INTERFACE(TrendChartFactory, TrendChartFactory_iid)
