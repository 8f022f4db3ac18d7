// The port panel's choice of who switches each port's RS-485 direction: a
// submenu of the panel's right-click menu. The choice is kept per port in
// the settings, handed to the connection for the port's next open, and what
// the driver made of it is worded for the log and the operator.
#pragma once

#include "ccomm.h"
#include "portlayer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QActionGroup;
class QMenu;

class DirectionMenu : public QObject {
    Q_OBJECT
public:
    // Adds the submenu to panelMenu and hands comm every port's stored choice.
    DirectionMenu(cComm& comm, PortLayer& sio, const QString& settingsName, QMenu& panelMenu,
                  QObject* parent = nullptr);

    // The port the panel shows (0: none): the one the menu shows and sets.
    void showPort(int port);
    // The choice waits while the port is open: it takes effect at an open.
    void setOpen(bool open);
    void retranslate();

    // After port's open: what the log says of its direction; empty where the
    // adapter switches.
    QString accepted(int port) const;
    // After an open refused for its direction: why, naming the port and
    // its device (empty when unknown).
    QString refusal(int port, const QString& device) const;

    QMenu& menu() const { return *menu_; }

    // Asks for a port's delays as "BEFORE,AFTER" (ms), starting from the
    // current ones; nothing when the operator cancels.
    std::function<std::optional<QString>(const QString& current)> askDelays;
    // Says that text is no pair of delays.
    std::function<void(const QString& text)> refuseDelays;

private:
    void choose(LineDirection::Mode mode);
    void chooseDelays();
    void store(const LineDirection& direction);
    void update();

    cComm& comm_;
    PortLayer& sio_;
    QString settingsName_;
    QMenu* menu_;
    QActionGroup* group_;
    QAction* actions_[4];
    QAction* delays_;
    int port_ = 0;
    bool open_ = false;
};
