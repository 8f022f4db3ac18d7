// The window-wide context menu: a right-click where no control takes it
// lists every addition with its key (the window's function-key actions), the
// help window (F1) and the language. Frames with a menu of their own say so
// in their tooltips.
#pragma once

#include <QObject>
#include <QPointer>

class HelpWindow;
class QAction;
class QActionGroup;
class QMenu;
class QWidget;

class WindowMenu : public QObject {
    Q_OBJECT
public:
    // window: the window whose right-clicks and function-key actions this
    // serves; settingsName: the settings store that keeps the language.
    WindowMenu(QWidget* window, const QString& settingsName);
    ~WindowMenu() override;

    // frame's tooltip gains a line naming action, which its context menu offers.
    void hintFrameMenu(QWidget* frame, QAction* action);
    // The tooltip that frame shows (its own, and the menu's line).
    QString frameToolTip(QWidget* frame) const;

    // Fills the menu as a right-click shows it.
    QMenu* menu();
    QAction* helpAction() const { return actHelp_; }
    QMenu* languageMenu() const { return languageMenu_; }
    HelpWindow* helpWindow() const;
    void openHelp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void syncLanguageChecks();

    QWidget* window_;
    QString settingsName_;
    QMenu* menu_;
    QMenu* languageMenu_;
    QActionGroup* languages_;
    QAction* actHelp_;
    QPointer<HelpWindow> help_;
    QList<QPair<QWidget*, QAction*>> hinted_;
};
