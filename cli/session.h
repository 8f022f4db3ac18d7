// One port and the module client on it, used one request at a time from
// plain sequential code: each call runs the event loop until its reply or
// failure is in.
#pragma once

#include "ccomm.h"
#include "clioptions.h"
#include "linesettings.h"
#include "modbusclient.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "timebase.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class Session : public QObject {
    Q_OBJECT
public:
    // The exit code when a system call on the port has not returned within
    // kHungMs (a serial driver that hangs): the watchdog ends the program.
    static constexpr int kHungExitCode = 5;
    static constexpr int kHungMs = 10000;

    // How often the link is polled: a reply is taken this long after its last byte.
    static constexpr int kPollMs = 2;
    // How often a port that tells of arriving bytes is polled all the same:
    // the client reads it as bytes come and at its deadlines, so the poll
    // is only a backstop.
    static constexpr int kBackstopPollMs = 50;

    explicit Session(const CliOptions& options, QObject* parent = nullptr);
    ~Session() override;

    // Resolves the port the options name (or the console's saved one) and
    // opens it with the options' line settings. On failure the message says
    // why and the result is the exit code.
    int open();
    // Opens port number n of the session's directory at rate; for the scan.
    // The cComm result (0 opened).
    int openNumbered(int n, qint32 rate);
    // Closes and opens the same port with other line settings (after a restart).
    int reopen(const LineSettings& line);
    void close();
    bool isOpen() const { return comm_->PortOpen(); }
    // Whether the adapter of the port opened last sends back what it sends
    // (its echo is left out of every reply).
    bool adapterEchoes() const { return comm_->Echo() == EchoCanceller::Echo::Yes; }
    // How long the adapter of the port opened last may hold received bytes
    // back (LowLatency::adapterLatencyMs).
    int adapterLatencyMs() const { return comm_->AdapterLatencyMs(); }
    // Why the last open failed ("permission denied" ...).
    QString lastOpenError() const { return layer_->lastOpenError(); }

    // Runs request to its end. A reply given up on earlier is waited out
    // first (settle), so that each request starts on a clear line.
    ModbusResult call(const ModbusRequest& request);

    // What waiting out a late reply came to.
    struct LateWait {
        int waitedMs = 0;      // how long the wait took; 0: the line owed nothing
        int lateBytes = 0;     // bytes that came meanwhile, dropped
        int replyAfterMs = -1; // when the first of them came, from the last request's write
        bool quiet = true;     // false: bytes kept coming, and the wait was given up
    };
    // Waits until the line owes no late reply: once a request has been given
    // up on, its reply may still come until the line has been quiet for the
    // late-reply window. The line is read meanwhile, so that bytes that come
    // are dropped and start the quiet afresh; the wait ends when the client
    // says the line is clear.
    LateWait settle();
    // Where the next step after a failed exchange is to let the port go, or
    // to send the next request.
    enum class Then { LetGo, GoOn };
    // A failed exchange's result once the late reply it may still have has
    // been waited out: its message says how long that took and what came.
    ModbusResult settled(ModbusResult result, Then then = Then::LetGo);
    // Between requests nothing needs the line read: a watch at one sample a
    // minute should not wake every 2 ms. The next exchange switches it on.
    void rest();

    ModbusClient& client() { return *client_; }
    TimeBase& time() { return time_; }
    PortDirectory& directory() { return *directory_; }
    // "COM9", or the device path given.
    const QString& portName() const { return portName_; }
    // The device the port opens: a path, or a device server's URL.
    QString device() const { return directory_->device(portNumber_); }
    qint32 rate() const { return rate_; }
    int stopBits() const { return stopBits_; }
    int parity() const { return parity_; }
    LineSettings line() const { return LineSettings::ofPort(rate_, stopBits_, parity_); }
    const QString& error() const { return error_; }

    // Ports that open, in number order, as the console lists them.
    QList<int> openablePorts();

private:
    // While one is alive, the main thread is at work on the port: it comes
    // back to the event loop within moments (every wait on the line is the
    // event loop's), and a main thread that does not for kHungMs is stuck
    // in a system call. The watchdog then says so and ends the program with
    // kHungExitCode; outside (a question to the operator, a file written)
    // it watches nothing.
    class Watched;
    int openLine();
    // The options' direction for the port about to open; once open, -v says
    // what its driver made of it.
    void askDirection();
    void tellDirection();
    // After an open: the poll's pace for the port just opened.
    void pace();

    const CliOptions& options_;
    SystemTimeBase time_;
    std::unique_ptr<QTemporaryDir> urlFolder_; // holds the link for a port given as a URL
    std::unique_ptr<PortDirectory> directory_;
    std::unique_ptr<QtPortLayer> layer_;
    std::unique_ptr<cComm> comm_;
    LentTimer* poll_ = nullptr;
    std::unique_ptr<ModbusClient> client_;
    QString portName_;
    int portNumber_ = 0;
    qint32 rate_ = 9600;
    int stopBits_ = 1;
    int parity_ = 0;
    QString error_;
    qint32 sentTick_ = 0; // when the last request went out
    QTimer* heartbeat_ = nullptr;
};
