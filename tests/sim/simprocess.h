// velkor-sim run as a program, and the console's end of its port opened the
// way a serial layer opens it: raw, at a rate and stop bits of our choosing.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Generous, the machine is shared: how long a reply or the link may take.
constexpr int kReplyWaitMs = 5000;
// How long "no reply" is watched for.
constexpr int kSilenceMs = 1000;

class SimProcess {
public:
    // Runs velkor-sim with args, plus --ports-dir <a fresh folder> unless
    // args name a folder or env sets where the console's folder is.
    explicit SimProcess(const QStringList& args, const QProcessEnvironment& env = {});
    ~SimProcess();

    // Waits for the COM link; false (with the program's output in why) if the
    // program ends or no link shows up in time.
    bool waitForLink(QString* why);
    // Sends signal and waits for the program to end; false on a time-out.
    bool stop(int signal);

    QProcess process;
    QTemporaryDir home;  // holds the ports folder
    QString portsFolder; // where the link goes
    QString linkPath;    // <portsFolder>/COM<n>
    QString device;      // what the link points at, once it is there
};

// The console's side of the pseudo-terminal.
class PortEnd {
public:
    PortEnd() = default;
    ~PortEnd();
    PortEnd(const PortEnd&) = delete;
    PortEnd& operator=(const PortEnd&) = delete;

    bool open(const QString& device, int rate = 9600, bool twoStopBits = false);
    bool setLine(int rate, bool twoStopBits);
    bool write(const QByteArray& bytes);
    // What arrives within timeoutMs, stopping early once expected bytes are in.
    QByteArray read(qsizetype expected, int timeoutMs);

private:
    int fd_ = -1;
};
