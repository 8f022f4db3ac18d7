// The help window (F1): the keys and what each addition does, where the
// console keeps its files, and the Linux traps that keep a port from opening.
// It follows the language chosen in the window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

namespace Ui {
class HelpWindow;
}

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // settingsName: the settings store's application name, which also names
    // the ports folder. keysFrom: the window whose function-key actions are
    // listed (an action's text, with its key in brackets).
    HelpWindow(const QString& settingsName, QWidget* keysFrom, QWidget* parent = nullptr);
    ~HelpWindow() override;

    // The page as HTML, in the current language.
    QString html() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::unique_ptr<Ui::HelpWindow> ui;
    QString settingsName_;
    QPointer<QWidget> keysFrom_;
};
