// velkor-sim run as a program, and the console's end of its port opened the
// way a serial layer opens it: raw, at a rate and stop bits of our choosing;
// or, with --tcp, --rfc2217 or --modbus-tcp, a client's end of its network port.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Generous, the machine is shared: how long a reply or the link may take.
constexpr int kReplyWaitMs = 5000;
// How long "no reply" is watched for.
constexpr int kSilenceMs = 1000;

class SimProcess {
public:
    // Runs velkor-sim with args, plus --ports-dir <a fresh folder> unless
    // args name a folder, env sets where the console's folder is, or args
    // serve a network port (which makes no link).
    explicit SimProcess(const QStringList& args, const QProcessEnvironment& env = {});
    ~SimProcess();

    // Waits for the COM link; false (with the program's output in why) if the
    // program ends or no link shows up in time.
    bool waitForLink(QString* why);
    // Started with args and env, its COM link there; nothing, with the
    // program's output warned, when the link does not come.
    static std::unique_ptr<SimProcess> linked(const QStringList& args,
                                              const QProcessEnvironment& env);
    // Waits for the banner of a network port and returns the port it names;
    // 0 (with the program's output in why) if the program ends or no banner
    // shows up in time.
    quint16 waitForListening(QString* why);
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

// A client of velkor-sim's network port on 127.0.0.1.
class NetEnd {
public:
    NetEnd() = default;
    ~NetEnd() { close(); }
    NetEnd(const NetEnd&) = delete;
    NetEnd& operator=(const NetEnd&) = delete;

    bool connectTo(quint16 port);
    void close();
    bool write(const QByteArray& bytes);
    // What arrives within timeoutMs, stopping early once expected bytes are in.
    QByteArray read(qsizetype expected, int timeoutMs);
    // Whatever is there once something arrives, or nothing after timeoutMs.
    QByteArray readSome(int timeoutMs);
    // Whether a read found the connection closed by the server.
    bool closed() const { return closed_; }
    // Whether the server closes the connection within timeoutMs; what
    // arrives before is thrown away.
    bool closedWithin(int timeoutMs);

private:
    int fd_ = -1;
    bool closed_ = false;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
quint16 freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port within timeoutMs
// (a server just started), trying every 50 ms while events run.
bool acceptsWithin(quint16 port, int timeoutMs);
