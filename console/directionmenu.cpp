/*
 * Builds a submenu of four exclusive direction modes and a delays entry, and keeps one port's
 * choice in step between menu, connection and settings. The constructor hands the stored choices
 * to the connection before the menu is first drawn. Later changes go through choose() or
 * chooseDelays() to store(), which writes both places and calls update(). update() reads the
 * direction back from comm_, so the menu shows what the connection holds, not the settings. port_
 * and open_, set by the panel, gate both ways of changing. accepted() and refusal() use neither:
 * they word the port layer's report for the port they are given.
 */
#include "directionmenu.h"

#include "programsettings.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace {
// Settings: section "RS485", a key per port ("COM3"), LineDirection::text()
// as its value; a port without a key is the adapter's.
const QString kGroup = QStringLiteral("RS485");

// The index ties this table to kActionNames, to actions_ and to the texts in retranslate(). A mode
// added or moved here has to be added or moved in all of them, and the loops count to 4.
constexpr LineDirection::Mode kModes[] = {LineDirection::Mode::Adapter, LineDirection::Mode::Kernel,
                                          LineDirection::Mode::Rts, LineDirection::Mode::RtsLow};
constexpr const char* kActionNames[] = {"actDirectionAdapter", "actDirectionKernel",
                                        "actDirectionRts", "actDirectionRtsLow"};

// Port 3 gives "COM3", both as settings key and as the name in messages. The constructor reads the
// number back by cutting off the first three characters, so the prefix must keep that length.
QString portKey(int port) {
    return QStringLiteral("COM%1").arg(port);
}
} // namespace

// The submenu is a child of panelMenu and the action group a child of the submenu, so Qt deletes
// them with the panel's menu. comm and sio are held by reference and must outlive this object.
DirectionMenu::DirectionMenu(cComm& comm, PortLayer& sio, const QString& settingsName,
                             QMenu& panelMenu, QObject* parent)
    : QObject(parent), comm_(comm), sio_(sio), settingsName_(settingsName),
      menu_(new QMenu(&panelMenu)), group_(new QActionGroup(menu_)) {
    menu_->setObjectName(QStringLiteral("directionMenu"));
    menu_->setToolTipsVisible(true);
    for (int i = 0; i < 4; ++i) {
        actions_[i] = menu_->addAction(QString());
        actions_[i]->setObjectName(QString::fromLatin1(kActionNames[i]));
        actions_[i]->setCheckable(true);
        group_->addAction(actions_[i]);
        const LineDirection::Mode mode = kModes[i];
        // triggered comes from the operator's click, not from setChecked(), so update() can set
        // the marks without ending up in choose() again. mode is captured by value because the
        // loop variable is gone by then.
        connect(actions_[i], &QAction::triggered, this, [this, mode] { choose(mode); });
    }
    menu_->addSeparator();
    delays_ = menu_->addAction(QString());
    delays_->setObjectName(QStringLiteral("actDirectionDelays"));
    connect(delays_, &QAction::triggered, this, &DirectionMenu::chooseDelays);
    panelMenu.addMenu(menu_);

    ProgramSettings settings(settingsName_);
    settings.beginGroup(kGroup);
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        // "COM3" gives port 3. A key such as "COMx", or one shorter than four characters, leaves
        // ok false and is passed over, as is a value that fromText() can't read; such entries stay
        // in the settings.
        const int port = key.mid(3).toInt(&ok);
        const auto direction = LineDirection::fromText(settings.value(key).toString());
        if (key.startsWith(QLatin1String("COM")) && ok && direction)
            comm_.SetDirection(port, *direction);
    }
    // Has to come last: the actions were made without texts, and the update() at its end reads the
    // directions handed over just above. With port_ still 0 the submenu starts disabled.
    retranslate();
}

// Can be called again after a change of language. It ends in update() because the tooltips set
// there are translated too and depend on the current port.
void DirectionMenu::retranslate() {
    menu_->setTitle(tr("RS-485 方向"));
    menu_->menuAction()->setObjectName(QStringLiteral("actDirection"));
    menu_->setAccessibleName(tr("RS-485 方向"));
    actions_[0]->setText(tr("适配器自动切换"));
    actions_[1]->setText(tr("驱动程序的 RS-485 模式 (Linux)"));
    actions_[2]->setText(tr("程序切换 RTS, 发送时为高"));
    actions_[3]->setText(tr("程序切换 RTS, 发送时为低"));
    delays_->setText(tr("发送前后的等待…"));
    update();
}

void DirectionMenu::showPort(int port) {
    port_ = port;
    update();
}

void DirectionMenu::setOpen(bool open) {
    open_ = open;
    update();
}

void DirectionMenu::update() {
    const bool choosable = port_ > 0 && !open_;
    menu_->menuAction()->setEnabled(choosable);
    menu_->menuAction()->setToolTip(open_ ? tr("请先关闭串口") : QString());
    // Asked for port 0 as well; the port_ > 0 test in the loop then leaves all four modes
    // unchecked.
    const LineDirection::Mode mode = comm_.Direction(port_).mode;
    for (int i = 0; i < 4; ++i)
        actions_[i]->setChecked(port_ > 0 && kModes[i] == mode);
    // Delays are the program's or the driver's: none where the adapter switches.
    delays_->setEnabled(choosable && mode != LineDirection::Mode::Adapter);
    const LineDirection direction = comm_.Direction(port_);
    delays_->setToolTip(mode == LineDirection::Mode::Adapter
                            ? tr("适配器自动切换时没有等待")
                            : tr("发送前等待 %1 ms, 发送后等待 %2 ms")
                                  .arg(direction.beforeMs)
                                  .arg(direction.afterMs));
}

// Repeats the conditions under which update() enables the entry, so a call from elsewhere changes
// nothing either. Delays of 2 and 5 ms are offered for editing as "2,5".
void DirectionMenu::chooseDelays() {
    if (port_ <= 0 || open_ || !askDelays)
        return;
    LineDirection direction = comm_.Direction(port_);
    if (direction.mode == LineDirection::Mode::Adapter)
        return;
    const std::optional<QString> text =
        askDelays(QStringLiteral("%1,%2").arg(direction.beforeMs).arg(direction.afterMs));
    // Only a missing value is a cancel. An empty string is an answer and goes on to withDelays()
    // like other text.
    if (!text)
        return;
    const std::optional<LineDirection> changed = LineDirection::withDelays(direction, *text);
    if (!changed) {
        if (refuseDelays)
            refuseDelays(*text);
        // Nothing has been stored at this point, so the port keeps its earlier delays.
        return;
    }
    store(*changed);
}

void DirectionMenu::choose(LineDirection::Mode mode) {
    if (port_ <= 0 || open_)
        return;
    // The delays stay as they were stored: the menu chooses the mode.
    LineDirection direction = comm_.Direction(port_);
    direction.mode = mode;
    // The adapter's choice drops the delays too. The result then equals a default LineDirection,
    // which is what store() tests before it removes the port's key.
    if (mode == LineDirection::Mode::Adapter)
        direction = {};
    store(direction);
}

// Callers have checked that port_ is above 0 and the port closed. The connection must be set
// before update(), which reads the direction from it.
void DirectionMenu::store(const LineDirection& direction) {
    comm_.SetDirection(port_, direction);
    ProgramSettings settings(settingsName_);
    settings.beginGroup(kGroup);
    // The default isn't written but its key removed: otherwise an earlier choice would come back
    // at the next start.
    if (direction == LineDirection())
        settings.remove(portKey(port_));
    else
        settings.setValue(portKey(port_), direction.text());
    update();
}

QString DirectionMenu::accepted(int port) const {
    const DirectionReport report = sio_.sio_directionReport(port);
    const LineDirection& asked = report.asked;
    switch (asked.mode) {
    case LineDirection::Mode::Adapter:
        return {};
    case LineDirection::Mode::Kernel: {
        // Worded from what the driver accepted, not from what was asked, since the two may differ.
        const Rs485Config& got = report.accepted;
        const QString high = tr("高");
        const QString low = tr("低");
        // The first arg() fills %1 to %3 in one pass; the later ones each take the lowest number
        // left: %4 the wait before, %5 the wait after, %6 receiving.
        return tr("%1: 驱动程序的 RS-485 模式已开启: 发送时 RTS 为%2, 发送后为%3, 发送前等待 %4 "
                  "ms, 发送后等待 %5 ms, 发送时%6")
            .arg(portKey(port), got.has(Rs485Config::kRtsOnSend) ? high : low,
                 got.has(Rs485Config::kRtsAfterSend) ? high : low)
            .arg(got.beforeMs)
            .arg(got.afterMs)
            .arg(got.has(Rs485Config::kRxDuringTx) ? tr("接收") : tr("不接收"));
    }
    case LineDirection::Mode::Rts:
    case LineDirection::Mode::RtsLow:
        if (report.driverToggles)
            return tr("%1: 由驱动程序切换 RTS, 发送时为高").arg(portKey(port));
        // Here the program switches the line itself, so level and delays are those that were asked
        // for.
        return tr("%1: 由本程序切换 RTS, 发送时为%2, 发送器空后释放; 发送前等待 %3 ms, 发送后等待 "
                  "%4 ms")
            .arg(portKey(port), asked.mode == LineDirection::Mode::Rts ? tr("高") : tr("低"))
            .arg(asked.beforeMs)
            .arg(asked.afterMs);
    }
    return {};
}

QString DirectionMenu::refusal(int port, const QString& device) const {
    const DirectionReport report = sio_.sio_directionReport(port);
    // The device is added only when it tells more than the port: "COM3 (/dev/ttyUSB0)", but plain
    // "COM3" when the device is unknown or is itself "COM3".
    const QString named = device.isEmpty() || device == portKey(port)
                              ? portKey(port)
                              : QStringLiteral("%1 (%2)").arg(portKey(port), device);
    const QString call = DirectionCalls::nameOf(report.call);
    QString why;
    switch (report.refusal) {
    case DirectionReport::Refusal::None:
        return {};
    case DirectionReport::Refusal::NoRs485Mode:
        why = tr("%1 的驱动程序没有 RS-485 模式 (它拒绝了 %2)").arg(named, call);
        break;
    case DirectionReport::Refusal::NotEnabled:
        why = tr("%1 的驱动程序接受了 RS-485 配置, 却没有开启该模式").arg(named);
        break;
    case DirectionReport::Refusal::NoRtsLine:
        why = tr("%1 没有可切换的 RTS 线 (驱动程序拒绝了 %2, 伪终端就是如此)").arg(named, call);
        break;
    case DirectionReport::Refusal::NotOnThisOs:
        why = tr("驱动程序的 RS-485 模式只有 Linux 才有; 在这里请选择程序切换 RTS");
        break;
    case DirectionReport::Refusal::NetworkPort:
        why =
            tr("%1 是设备服务器的端口, 由设备服务器自行切换方向; 请选择适配器自动切换").arg(named);
        break;
    case DirectionReport::Refusal::Failed:
        why = tr("%1: %2 失败").arg(named, call);
        break;
    }
    // Each reason gets this ending. A new Refusal value without a case above would leave why
    // empty, and the message would begin with the full stop.
    return tr("%1。串口未打开, 未发送任何数据。").arg(why);
}
