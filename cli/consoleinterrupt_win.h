// Ctrl-C and Ctrl-Break on a Windows console, delivered as an event of the Qt
// event loop while the object exists, instead of ending the program: what
// SIGINT does elsewhere. Closing the console still ends the program, as the
// system waits only a moment after asking.
#pragma once

#include <QObject>

class ConsoleInterrupt : public QObject {
    Q_OBJECT
public:
    explicit ConsoleInterrupt(QObject* parent = nullptr);
    ~ConsoleInterrupt() override;

signals:
    void interrupted();
};
