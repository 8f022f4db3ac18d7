#include "frmmain.h"

#include "accessiblecombobox.h"
#include "autodetection.h"
#include "calibrationdialog.h"
#include "ccomm.h"
#include "classicframestyle.h"
#include "configdialog.h"
#include "directionmenu.h"
#include "filechooser.h"
#include "keptentries.h"
#include "linefollower.h"
#include "modulecodes.h"
#include "offsetpanel.h"
#include "parameterpanel.h"
#include "portdirectory.h"
#include "programsettings.h"
#include "prompter.h"
#include "requestengine.h"
#include "screenplace.h"
#include "sensortypepanel.h"
#include "temperaturepanel.h"
#include "timebase.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "windowmenu.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBlock>

namespace {

constexpr auto kMakerWebAddress = "www.velkor.example";

// A stored list position: a decimal number, or absent (0) when it is not one.
int storedPosition(const QSettings& settings, const QString& key) {
    bool ok = false;
    const int value = settings.value(key).toString().trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Qt's .ui fonts have whole point sizes; 10.5, 14.25 and 27.75 pt come from a
// dynamic property "pointSizeF" that the form carries beside the font.
void applyFractionalPointSizes(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QVariant size = w->property("pointSizeF");
        if (!size.isValid())
            continue;
        QFont font = w->font();
        font.setPointSizeF(size.toDouble());
        w->setFont(font);
    }
}

} // namespace

QString MakerWebAddress() {
    return QString::fromLatin1(kMakerWebAddress);
}

QString MainWindowCaption() {
    return QCoreApplication::translate("frmMain", "Velkor 热电偶型 调试软件 ") +
           MakerWebAddress().toUpper();
}

QString MonitorHelpText() {
    // Line by line, each ended by a line break as the log's entries are.
    return QCoreApplication::translate("frmMain", "本软件不支持43000波特率") + u'\n' +
           QCoreApplication::translate("frmMain", "自动查找功能只能接一个设备") + u'\n' +
           QCoreApplication::translate("frmMain", "8种热电偶类型可选择，") + u'\n' +
           QCoreApplication::translate("frmMain", "正负温测量，温度精确到一位小数点") + u'\n';
}

void InstallFontSubstitutes() {
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("SimSun")) || families.contains(QStringLiteral("宋体")))
        return;
    const QStringList candidates = {
        QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei")};
    QStringList present;
    for (const QString& c : candidates) {
        if (families.contains(c))
            present.append(c);
    }
    if (present.isEmpty())
        return;
    QFont::removeSubstitutions(QStringLiteral("宋体"));
    QFont::insertSubstitutions(QStringLiteral("宋体"), present);
}

frmMain::frmMain(const ConsoleServices& services, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmMain>()), services_(services),
      files_(std::make_unique<FileChooser>(services.settingsName)) {
    InstallFontSubstitutes();
    InstallAccessibleComboBoxes();
    ui->setupUi(this);
    applyFractionalPointSizes(this);
    auto* classic = new ClassicFrameStyle;
    classic->setParent(this);
    for (QGroupBox* frame : findChildren<QGroupBox*>())
        frame->setStyle(classic);
    setWindowTitle(MainWindowCaption());
    // 24 px for the title bar; the larger ones for task switchers and docks.
    QIcon icon(QStringLiteral(":/velkor/icon.png"));
    for (const int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/velkor/icon-%1.png").arg(size));
    setWindowIcon(icon);
    // Fixed single border: a close button, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(691, 693);
    ScreenPlace::centre(*this);

    timerPCComm_ = services_.time.createTimer(this);
    Timer1_ = services_.time.createTimer(this);
    Timer1_->setEnabled(false);
    Timer1_->setInterval(300);
    timerNoReply_ = services_.time.createTimer(this);
    timerPollWait_ = services_.time.createTimer(this);

    // Creation steps, in order; the scanner comes right before the connection.
    autoDetect_ = std::make_unique<AutoDetection>(services_.time);
    oComm_ = std::make_unique<cComm>(services_.sio, services_.time);
    engine_ = std::make_unique<RequestEngine>(
        *oComm_, *Timer1_, *timerNoReply_, *timerPollWait_, services_.prompter, this,
        [this] { return ui->Slaveaddr->text(); }, services_.time);
    engine_->AllowMonitor = true;
    connect(engine_.get(), &RequestEngine::monitor, this, &frmMain::AppendMonitor);
    temperatures_ = std::make_unique<TemperaturePanel>(*ui, *engine_);
    offsets_ = std::make_unique<OffsetPanel>(*ui, *engine_);
    sensorTypes_ = std::make_unique<SensorTypePanel>(*ui, *engine_);
    parameters_ = std::make_unique<ParameterPanel>(*ui, *engine_);

    // The log only grows until CLR; undo would take the program's own entries back.
    ui->txtMonitor->setUndoRedoEnabled(false);
    monitorHelp_ = MonitorHelpText();
    ui->txtMonitor->setPlainText(monitorHelp_);

    // The type boxes read "请选择" until a type is chosen.
    for (QComboBox* box :
         findChildren<QComboBox*>(QRegularExpression(QStringLiteral("^Array_type_CH[1-8]$")))) {
        box->setCurrentIndex(-1);
        box->setEditText(tr("请选择"));
    }

    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    oComm_->InitObject(timerPCComm_);
    SetButtonState();

    QList<qint32> ports;
    const qint32 n = oComm_->GetComPortList(ports);
    ProgramSettings settings(services_.settingsName);
    settings.beginGroup(QStringLiteral("Config"));
    if (n <= 0) {
        services_.prompter.message(this, tr("警告"), tr("未发现串口!"), QMessageBox::Information);
    } else {
        ui->ComboPort->clear();
        for (qint32 i = 0; i < n; ++i) {
            ui->ComboPort->addItem(QStringLiteral("COM%1").arg(ports[i]));
            if (services_.directory) {
                // The list is only 65 px wide: the device path tells which adapter COMn is.
                QString tip = services_.directory->device(ports[i]);
                if (const QString d = services_.directory->description(ports[i]); !d.isEmpty())
                    tip += u'\n' + d;
                ui->ComboPort->setItemData(int(i), tip, Qt::ToolTipRole);
            }
        }
        const int p = storedPosition(settings, QStringLiteral("ComPort"));
        ui->ComboPort->setCurrentIndex(p >= 0 && p < n ? p : -1);
    }
    const int b = storedPosition(settings, QStringLiteral("Baudrate"));
    ui->Combt->setCurrentIndex(b >= 0 && b < ui->Combt->count() ? b : -1);
    updatePortListTooltip();

    connect(ui->ComboPort, &QComboBox::currentIndexChanged, this, &frmMain::updatePortListTooltip);
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);

    // Command1 lies beyond the port panel's edge, hidden: F5 and the panel's
    // context menu press it instead, and only while it is enabled.
    connect(oComm_.get(), &cComm::OnLost, this, &frmMain::oComm_OnLost);
    // Once for each port whose adapter echoes: its echo is left out of what
    // the log shows after "接收:", so say why the line is quieter than the wire.
    connect(oComm_.get(), &cComm::OnEcho, this, [this] {
        AppendMonitor(tr("COM%1: 适配器回显发送的数据, 回显已自动滤除").arg(oComm_->PortNo()));
    });
    // Once for each pseudo-terminal asked for a parity: it has no parity
    // bit, so the port runs without, and the log says so.
    connect(oComm_.get(), &cComm::OnParityDropped, this, [this] {
        AppendMonitor(tr("COM%1: 伪终端没有校验位, 已按无校验打开").arg(oComm_->PortNo()));
    });
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(autoDetect_.get(), &AutoDetection::monitor, this, &frmMain::AppendMonitor);
    connect(autoDetect_.get(), &AutoDetection::answered, this, &frmMain::selectFoundPortAndRate);
    connect(autoDetect_.get(), &AutoDetection::finished, this, [this] {
        engine_->ReturnLine();
        ui->Command1->setEnabled(true);
        updateDialogActions();
    });
    // Function keys, each also the one item of a frame's context menu:
    // F5 presses Command1, which lies beyond the port panel's edge, hidden,
    // and only while it is enabled.
    actAutoDetect_ = addFrameAction(tr("自动查找 (F5)"), "actAutoDetect", Qt::Key_F5, ui->Frame1,
                                    "portPanelMenu");
    connect(actAutoDetect_, &QAction::triggered, ui->Command1, &QPushButton::click);
    direction_ = new DirectionMenu(*oComm_, services_.sio, services_.settingsName,
                                   *findChild<QMenu*>(QStringLiteral("portPanelMenu")), this);
    direction_->askDelays = [this](const QString& current) {
        return services_.prompter.text(
            this, tr("RS-485 方向"),
            tr("发送前和发送后的等待 (ms, 0 到 %1), 以逗号分隔:").arg(LineDirection::kMaxDelayMs),
            current);
    };
    direction_->refuseDelays = [this](const QString& text) {
        services_.prompter.message(this, tr("警告"),
                                   tr("“%1”不是两个 0 到 %2 ms 的等待, 例如 2,1。")
                                       .arg(text)
                                       .arg(LineDirection::kMaxDelayMs),
                                   QMessageBox::Warning);
    };
    const auto showDirection = [this] {
        direction_->showPort(ui->ComboPort->currentText().mid(3).toInt());
    };
    showDirection();
    direction_->setOpen(oComm_->PortOpen());
    connect(ui->ComboPort, &QComboBox::currentIndexChanged, this, showDirection);
    ui->Command1->installEventFilter(this);
    updateAutoDetectAction();
    actTrend_ =
        addFrameAction(tr("温度趋势 (F6)"), "actTrend", Qt::Key_F6, ui->Frame3, "temperatureMenu");
    connect(actTrend_, &QAction::triggered, this, &frmMain::openTrendWindow);
    actCalibrate_ =
        addFrameAction(tr("偏移校准 (F7)"), "actCalibrate", Qt::Key_F7, ui->Frame2, "offsetMenu");
    connect(actCalibrate_, &QAction::triggered, this, &frmMain::openCalibration);
    actConfig_ =
        addFrameAction(tr("模块配置 (F8)"), "actConfig", Qt::Key_F8, ui->Frame15, "stationMenu");
    // The frames' own menus, not the submenus in them.
    for (QMenu* menu : findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!menu->actions().contains(actConfig_))
            menu->addAction(actConfig_);
    }
    connect(actConfig_, &QAction::triggered, this, &frmMain::openConfig);
    follower_ = std::make_unique<LineFollower>(FollowServices{
        *oComm_, *timerPCComm_, services_.time, *engine_, services_.prompter, this,
        [this](const QString& entry) {
            if (engine_->AllowMonitor)
                AppendMonitor(entry);
        },
        [this] { parameters_->SendRestart(); }, [this](bool hold) { holdCommands(hold); },
        [this](const LineSettings& line) {
            selectFoundPortAndRate(oComm_->PortNo(), line.rate);
            ui->StopBit->setCurrentIndex(line.portStopBits() - 1);
            ui->Parity->setCurrentIndex(line.parityIndex);
            SetButtonState();
        },
        [this](quint16 id) { ui->random_ID->setText(QString::number(id)); }});
    parameters_->onRestart = [this] { follower_->restart(); };

    // A right-click elsewhere lists every addition, help (F1) and the language.
    menu_ = new WindowMenu(this, services_.settingsName);
    menu_->hintFrameMenu(ui->Frame1, actAutoDetect_);
    menu_->hintFrameMenu(ui->Frame3, actTrend_);
    menu_->hintFrameMenu(ui->Frame2, actCalibrate_);
    menu_->hintFrameMenu(ui->Frame15, actConfig_);
}

void frmMain::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void frmMain::retranslate() {
    const KeptEntries kept(this);
    ui->retranslateUi(this);
    setWindowTitle(MainWindowCaption());
    actAutoDetect_->setText(tr("自动查找 (F5)"));
    actTrend_->setText(tr("温度趋势 (F6)"));
    actCalibrate_->setText(tr("偏移校准 (F7)"));
    actConfig_->setText(tr("模块配置 (F8)"));
    direction_->retranslate();
    updateAutoDetectAction(); // its tooltip is Command1's
    for (QComboBox* box :
         findChildren<QComboBox*>(QRegularExpression(QStringLiteral("^Array_type_CH[1-8]$")))) {
        if (box->currentIndex() < 0)
            box->setEditText(tr("请选择"));
    }
    // The help text the log starts with follows, unless CLR or typing changed it.
    const QString help = MonitorHelpText();
    if (help != monitorHelp_) {
        QTextCursor cursor(ui->txtMonitor->document());
        const QString log = ui->txtMonitor->toPlainText();
        if (log.startsWith(monitorHelp_)) {
            cursor.setPosition(0);
            cursor.setPosition(int(monitorHelp_.size()), QTextCursor::KeepAnchor);
            cursor.insertText(help);
        }
        monitorHelp_ = help;
    }
}

ConfigDialog* frmMain::configDialog() const {
    return config_;
}

void frmMain::openConfig() {
    if (!config_) {
        config_ = new ConfigDialog({*oComm_,
                                    *timerPCComm_,
                                    services_.time,
                                    *engine_,
                                    [this](const QString& s) { ui->Slaveaddr->setText(s); },
                                    [this](const QString& entry) {
                                        if (engine_->AllowMonitor)
                                            AppendMonitor(entry);
                                    },
                                    {},
                                    files_.get()},
                                   this);
        config_->setObjectName(QStringLiteral("ConfigDialog"));
        connect(config_, &ConfigDialog::talkingChanged, this, &frmMain::holdCommands);
        connect(config_, &ConfigDialog::talkingChanged, this, [this](bool talking) {
            if (!talking && closeAfterBatch_)
                close();
        });
        connect(config_, &ConfigDialog::restartRequested, ui->Command59, &QPushButton::click);
    }
    config_->show();
    config_->raise();
    config_->activateWindow();
}

void frmMain::updateDialogActions() {
    // A scan opens and closes the window's port by itself: calibration or
    // the 配置 dialog would talk over its probes.
    const bool scanning = autoDetect_->Scanning();
    actCalibrate_->setEnabled(!scanning);
    actCalibrate_->setToolTip(scanning ? tr("正在自动查找，查找结束后才能校准") : QString());
    actConfig_->setEnabled(!scanning);
    actConfig_->setToolTip(scanning ? tr("正在自动查找，查找结束后才能配置模块") : QString());
}

QAction* frmMain::addFrameAction(const QString& text, const char* name, Qt::Key key, QWidget* frame,
                                 const char* menuName) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(false); // the caption names it already
    addAction(action);
    auto* menu = new QMenu(this);
    menu->setObjectName(QString::fromLatin1(menuName));
    menu->setToolTipsVisible(true); // a disabled item says why
    menu->addAction(action);
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(frame, &QWidget::customContextMenuRequested, this,
            [menu, frame](const QPoint& pos) { menu->popup(frame->mapToGlobal(pos)); });
    return action;
}

CalibrationDialog* frmMain::calibrationDialog() const {
    return calibration_;
}

void frmMain::openCalibration() {
    if (!calibration_) {
        auto wallClock = services_.wallClock
                             ? services_.wallClock
                             : std::function<QDateTime()>(&QDateTime::currentDateTime);
        calibration_ = new CalibrationDialog({*oComm_, *timerPCComm_, services_.time, *engine_,
                                              wallClock, Calibration::defaultRecordPath()},
                                             this);
        calibration_->setObjectName(QStringLiteral("CalibrationDialog"));
        connect(calibration_, &CalibrationDialog::talkingChanged, this, &frmMain::holdCommands);
        connect(calibration_, &CalibrationDialog::offsetsInModule, this,
                [this](const QMap<int, qint16>& offsets) {
                    QLineEdit* boxes[8] = {ui->just1, ui->just2, ui->just3, ui->just4,
                                           ui->just5, ui->just6, ui->just7, ui->just8};
                    for (auto it = offsets.begin(); it != offsets.end(); ++it)
                        boxes[it.key()]->setText(ModuleCodes::tenthsText(it.value()));
                });
    }
    calibration_->show();
    calibration_->raise();
    calibration_->activateWindow();
}

void frmMain::holdCommands(bool hold) {
    if (hold) {
        // No button can send while the dialog talks; the dialog has borrowed
        // the line from the engine, which leaves the replies to it.
        held_.clear();
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->window() == this && button->isEnabled()) {
                held_.append(button);
                button->setEnabled(false);
            }
        }
        actTrend_->setEnabled(false);
        return;
    }
    for (QPushButton* button : std::as_const(held_))
        button->setEnabled(true);
    held_.clear();
    SetButtonState(); // the port may have gone meanwhile
    actTrend_->setEnabled(true);
}

TrendWindow* frmMain::trendWindow() const {
    return trend_;
}

void frmMain::openTrendWindow() {
    if (!trend_) {
        auto wallClock = services_.wallClock
                             ? services_.wallClock
                             : std::function<QDateTime()>(&QDateTime::currentDateTime);
        trend_ =
            new TrendWindow(*engine_, services_.time, services_.prompter, *files_, wallClock, this);
        trend_->setObjectName(QStringLiteral("TrendWindow"));
        trend_->setWindowIcon(windowIcon());
    }
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
}

frmMain::~frmMain() {
    // The panels, the engine and the scanner listen to the connection:
    // release them first, the scanner before the connection.
    ui->Command1->removeEventFilter(this);
    delete trend_;       // it listens to the engine
    delete calibration_; // it talks over the connection
    delete config_;
    follower_.reset();
    autoDetect_.reset();
    parameters_.reset();
    sensorTypes_.reset();
    offsets_.reset();
    temperatures_.reset();
    engine_.reset();
    oComm_.reset(); // stops its poll timer and closes the port
}

void frmMain::SetButtonState() {
    const bool open = oComm_->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
    if (direction_)
        direction_->setOpen(open);
}

void frmMain::AppendMonitor(const QString& text) {
    // Append at the end without rewriting the log, so that an entry costs the
    // same however long the log has grown. Entries end with a line break.
    QString entry = text;
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry += u'\n';
    QTextCursor cursor(ui->txtMonitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(entry);
    ui->txtMonitor->setTextCursor(cursor); // the caret at the end scrolls to the last line
}

void frmMain::cmdOpenPort_Click() {
    const QString port = ui->ComboPort->currentText();
    if (port.isEmpty())
        return;
    const int portNumber = port.mid(3).toInt();
    const int rate = ui->Combt->currentText().toInt();
    const qint32 opened =
        oComm_->OpenComm(portNumber, rate, ui->StopBit->currentIndex(), ui->Parity->currentIndex());
    SetButtonState();
    // A driver that hangs in the open was given up on after two seconds,
    // on a thread of its own: say so, rather than leave the port closed
    // without a word.
    if (opened == 1 && oComm_->OpenHung())
        services_.prompter.message(
            this, tr("警告"), tr("%1 的驱动程序在 2 秒内没有响应，已放弃打开该串口。").arg(port),
            QMessageBox::Warning);
    // Who switches the RS-485 direction, as the driver took it; or why the
    // port stays closed.
    if (opened == 0) {
        if (const QString said = direction_->accepted(portNumber); !said.isEmpty())
            AppendMonitor(said);
    } else if (opened == 1 && oComm_->OpenNoDirection()) {
        const QString why = direction_->refusal(
            portNumber, services_.directory ? services_.directory->device(portNumber) : QString());
        AppendMonitor(why);
        services_.prompter.message(this, tr("警告"), why, QMessageBox::Warning);
    }
    ProgramSettings settings(services_.settingsName);
    settings.beginGroup(QStringLiteral("Config"));
    settings.setValue(QStringLiteral("ComPort"), QString::number(ui->ComboPort->currentIndex()));
    settings.setValue(QStringLiteral("Baudrate"), QString::number(ui->Combt->currentIndex()));
    ui->Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click() {
    oComm_->CloseComm();
    SetButtonState();
    ui->Command1->setEnabled(true);
}

void frmMain::oComm_OnLost() {
    // The connection has closed itself: the panel shows it as 关闭 would.
    SetButtonState();
    // A scan opens and closes ports by itself and stays silent about them.
    if (autoDetect_->Scanning())
        return;
    ui->Command1->setEnabled(true);
    AppendMonitor(tr("串口已断开!"));
    services_.prompter.message(this, tr("警告"), tr("串口已断开!"), QMessageBox::Warning);
}

void frmMain::Command1_Click() {
    ui->CH1->setText(QStringLiteral(" "));
    ui->bt->setCurrentIndex(0); // "不支持"; the 43000 rule runs and changes nothing
    ui->just1->setText(QStringLiteral(" "));
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    ui->Command1->setEnabled(false);
    engine_->PendingCmd = PendingCode::AutoDetect;
    engine_->LendLineToScan();
    autoDetect_->StartScan(*oComm_, *Timer1_);
    updateDialogActions();
}

void frmMain::selectFoundPortAndRate(int port, int rate) {
    // The port's item, if the port was listed when the window was created.
    const int p = ui->ComboPort->findText(QStringLiteral("COM%1").arg(port));
    if (p >= 0)
        ui->ComboPort->setCurrentIndex(p);
    for (int i = 0; i < ui->Combt->count(); ++i) {
        if (ui->Combt->itemText(i).toInt() == rate) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::updateAutoDetectAction() {
    const bool on = ui->Command1->isEnabled();
    actAutoDetect_->setEnabled(on);
    actAutoDetect_->setToolTip(on ? QString() : ui->Command1->toolTip());
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->Command1 && event->type() == QEvent::EnabledChange)
        updateAutoDetectAction();
    return QWidget::eventFilter(watched, event);
}

void frmMain::Command23_Click() {
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::updatePortListTooltip() {
    const int i = ui->ComboPort->currentIndex();
    ui->ComboPort->setToolTip(i < 0 ? QString()
                                    : ui->ComboPort->itemData(i, Qt::ToolTipRole).toString());
}

void frmMain::closeEvent(QCloseEvent* event) {
    // A batch of modules being commissioned: the write under way finishes
    // and the module is reported unfinished before the port closes; the
    // window closes once the batch has given the line back.
    if (config_ && config_->batchRunning()) {
        if (!closeAfterBatch_ &&
            !services_.prompter.question(this, tr("批量配置"),
                                         tr("正在批量配置模块。停止批量配置并退出？"))) {
            event->ignore();
            return;
        }
        closeAfterBatch_ = true;
        config_->close();
        event->ignore();
        return;
    }
    if (trend_)
        trend_->close(); // its polling stops before the port closes
    oComm_->CloseComm();
    autoDetect_->ReleaseScanner(); // a scan stops here, even from inside its own tick
    event->accept();
}
