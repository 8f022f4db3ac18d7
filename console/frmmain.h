// The device console: port panel, station box, command frames and the
// monitor log. It owns the serial connection and lends it its timers.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AutoDetection;
class QAction;
class QMenu;
class cComm;
class LentTimer;
class PortDirectory;
class PortLayer;
class Prompter;
class RequestEngine;
class OffsetPanel;
class ParameterPanel;
class SensorTypePanel;
class TemperaturePanel;
class TimeBase;
class TrendWindow;
class WindowMenu;
class CalibrationDialog;
class ConfigDialog;
class DirectionMenu;
class FileChooser;
class LineFollower;
class QPushButton;
namespace Ui {
class frmMain;
}

// What the window runs on; tests hand in fakes and virtual time.
struct ConsoleServices {
    PortLayer& sio;
    TimeBase& time;
    Prompter& prompter;
    // Organisation and application name of the settings store.
    QString settingsName;
    // Device paths and descriptions for the port list's tooltips; may be null.
    const PortDirectory* directory = nullptr;
    // The time of day, for the trend window's samples; the system's when empty.
    std::function<QDateTime()> wallClock;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(const ConsoleServices& services, QWidget* parent = nullptr);
    ~frmMain() override;

    void SetButtonState();
    void AppendMonitor(const QString& text);

    cComm& oComm() { return *oComm_; }
    AutoDetection& autoDetection() { return *autoDetect_; }
    RequestEngine& engine() { return *engine_; }
    LentTimer* timerPCComm() const { return timerPCComm_; }
    LentTimer* Timer1() const { return Timer1_; }
    // The trend window, once F6 or the live-temperature frame's menu opened it.
    TrendWindow* trendWindow() const;
    void openTrendWindow();
    // The calibration dialog, once F7 or the offset frame's menu opened it.
    CalibrationDialog* calibrationDialog() const;
    void openCalibration();
    // The right-click menu of the window, help (F1) and language.
    WindowMenu& windowMenu() { return *menu_; }
    // The 配置 dialog, once F8 or a frame's menu opened it.
    ConfigDialog* configDialog() const;
    void openConfig();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void oComm_OnLost();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command1_Click();
    void Command23_Click();
    void updatePortListTooltip();
    void selectFoundPortAndRate(int port, int rate);
    void updateAutoDetectAction();
    void updateDialogActions();

    std::unique_ptr<Ui::frmMain> ui;
    ConsoleServices services_;
    // Where the file dialogs of the window's dialogs start.
    std::unique_ptr<FileChooser> files_;
    LentTimer* timerPCComm_;
    LentTimer* Timer1_;
    LentTimer* timerNoReply_;
    LentTimer* timerPollWait_;
    std::unique_ptr<AutoDetection> autoDetect_;
    std::unique_ptr<cComm> oComm_;
    std::unique_ptr<RequestEngine> engine_;
    std::unique_ptr<TemperaturePanel> temperatures_;
    std::unique_ptr<OffsetPanel> offsets_;
    std::unique_ptr<SensorTypePanel> sensorTypes_;
    std::unique_ptr<ParameterPanel> parameters_;
    // The port panel's choice of each port's RS-485 direction.
    DirectionMenu* direction_ = nullptr;
    // An action on a function key, window-wide, and the one item of a
    // context menu on frame.
    QAction* addFrameAction(const QString& text, const char* name, Qt::Key key, QWidget* frame,
                            const char* menuName);
    // F5 and the port panel's context menu: what Command1 does, while it is enabled.
    QAction* actAutoDetect_;
    // F6 and the live-temperature frame's context menu: the trend window.
    QAction* actTrend_;
    QPointer<TrendWindow> trend_;
    // F7 and the offset frame's context menu: the calibration dialog.
    QAction* actCalibrate_;
    QPointer<CalibrationDialog> calibration_;
    // F8 and every frame's menu: the 配置 dialog; 重启模块 follows the module.
    QAction* actConfig_;
    QPointer<ConfigDialog> config_;
    bool closeAfterBatch_ = false; // closed while a batch ran
    std::unique_ptr<LineFollower> follower_;
    // Buttons held while the dialog talks to the module, to enable again after.
    QList<QPushButton*> held_;
    void holdCommands(bool hold);
    WindowMenu* menu_;
    // Sets the texts that the code (not the form) gives, in the current language.
    void retranslate();
    // The help text that the monitor log starts with, as last shown.
    QString monitorHelp_;
};

// The monitor log's initial help text, in the current language.
QString MonitorHelpText();

// The maker's web address, as the splash shows it.
QString MakerWebAddress();

// Window title: the product and the maker's web address in capitals.
QString MainWindowCaption();

// Gives the window font "宋体" the closest installed CJK font on systems
// without SimSun. Safe to call more than once.
void InstallFontSubstitutes();
