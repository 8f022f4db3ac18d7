// The temperature trend: while it runs, the window polls the module's eight
// temperatures through the main window's request engine and draws them over
// time, with gaps where a sensor is broken or no reply came.
#pragma once

#include "requestengine.h"
#include "temperaturecsv.h"
#include "trendrecorder.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class FileChooser;
class Poller;
class Prompter;
class QChart;
class QLineSeries;
class TimeBase;
class TrendChart;
namespace Ui {
class TrendWindow;
}

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // The time axis spans, selectable: 1 min to 24 h, 10 min at first.
    static const QList<qint64> kSpansMs;

    // wallClock: the time of day samples are stamped with.
    // files: where the exports' file dialogs start.
    TrendWindow(RequestEngine& engine, TimeBase& time, Prompter& prompter, FileChooser& files,
                std::function<QDateTime()> wallClock, QWidget* parent = nullptr);
    ~TrendWindow() override;

    TrendRecorder& recorder() { return recorder_; }
    bool running() const;
    void setRunning(bool on);

    // The series that stands for channel (0..7) in the legend; its first run
    // of values. Null, as chart() is, when the chart's plugin did not load.
    QLineSeries* channelSeries(int channel) const;
    bool channelShown(int channel) const { return shown_[size_t(channel)]; }
    void setChannelShown(int channel, bool shown);
    QChart* chart() const;

    bool exportCsv(const QString& path, QString* error) const;

    // The status line's reason for a poll that did not go out.
    QString whyNot(RequestEngine::PollRefusal refusal) const;
    bool exportPng(const QString& path) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The rows of the statistics table, in the current language.
    static QStringList statisticNames();

private:
    void poll();
    void onDecode(PendingCode code);
    void refresh();
    void chooseCsvFile();
    void choosePngFile();
    qint64 spanMs() const;
    // The chart's accessible name and description, in the current language.
    void nameChart();

    std::unique_ptr<Ui::TrendWindow> ui;
    RequestEngine& engine_;
    Prompter& prompter_;
    FileChooser& files_;
    std::function<QDateTime()> wallClock_;
    // The polls' schedule; a poll that got no values by the next one is missed.
    Poller* poller_;
    TrendRecorder recorder_;
    QDateTime pollTime_; // when the last poll went out

    // Owned by its view, a child of ui->chartArea; null without the plugin.
    TrendChart* chart_ = nullptr;
    std::array<bool, ModuleRegisters::kChannels> shown_{};
};
