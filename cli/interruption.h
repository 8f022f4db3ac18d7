// Ctrl-C (SIGINT) and SIGTERM while velkor-cli changes a module: the write
// under way finishes, nothing more is sent, and the command says what it
// changed. While a guard is alive the signals only set a flag (and wake an
// event loop through interrupted()); outside one they end the program as
// usual, since nothing is half done.
//
// The POSIX part (sigaction and a self-pipe) lives in interruption.cpp
// alone; interruption_win.cpp puts the Windows console's control handler in
// its place (Ctrl-C and Ctrl-Break as SIGINT, closing the console as SIGTERM).
#pragma once

#include <QObject>

class Interruption : public QObject {
    Q_OBJECT
public:
    // The exit status of a command ended by a signal.
    static constexpr int kExitCode = 130;

    // Catches SIGINT and SIGTERM until destroyed; one guard at a time.
    explicit Interruption(QObject* parent = nullptr);
    ~Interruption() override;

    // Whether a signal came since the guard was made.
    bool requested() const;

signals:
    // Raised from the event loop once a signal came.
    void interrupted();

private:
    struct Platform;
    Platform* platform_ = nullptr;
};
