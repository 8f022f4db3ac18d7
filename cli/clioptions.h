// velkor-cli's command line: the command, its arguments and the options,
// checked before any port is touched.
#pragma once

#include "linedirection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

struct LineOptions {
    QString port;               // "COM9", a device path; empty: the console's saved port
    std::optional<qint32> baud; // the console's saved rate, else 9600
    int parity = 0;             // 0 none, 1 odd, 2 even
    int stopBits = 1;           // 1 or 2
    LineDirection direction;    // who switches the RS-485 direction
    int station = 1;            // 0 reaches whichever module is on the line
    int timeoutMs = 1000;
    int retries = 2;
    bool timeoutSet = false;
    bool retriesSet = false;
};

struct CliOptions {
    QString command;  // one of cliCommands() (commandtable.h)
    QStringList args; // what follows the command
    LineOptions line;
    bool json = false;
    bool verbose = false;

    // watch
    double intervalS = 1.0;
    qint64 count = 0; // 0: until interrupted
    QString csvFile;
    // set: the register and the value to write, checked like the window's entries
    quint16 setRegister = 0;
    quint16 setValue = 0;
    // calibrate
    QList<double> references;     // one for every channel, or one per channel of calibrateChannels
    QList<int> calibrateChannels; // 0..7; all eight unless --channels
    int samples = 5;
    bool yes = false;
    QString recordFile; // empty: the default record
    // apply
    bool dryRun = false;
    bool restart = false;
    bool stationToo = false; // a file's station differing from the module's is written too
    // scan
    QList<int> ports;    // empty: every port that opens
    QList<qint32> rates; // empty: every rate the module can be set to
    QList<int> stations; // empty: station 0 only
    // A station's reply must start within the turnaround after the request
    // has left the adapter, plus the adapter's latency: by default an FTDI
    // adapter's latency timer, else 0.
    int turnaroundMs = 20;
    std::optional<int> latencyMs;
    // serve: where each front end listens ("HOST:PORT"; empty: not served)
    QString metrics; // Prometheus, at /metrics
    QString mqtt;    // the broker: mqtt[s]://[USER@]HOST[:PORT]
    // mqtts: PEM files (no CA: the system's store); the login, whose
    // password is only ever read from a file.
    QString mqttCa, mqttCert, mqttKey, mqttUser, mqttPasswordFile;
    QString webConfig;     // the metrics listener's TLS and users (YAML)
    QString mqttPrefix;    // empty: velkor/<name>
    QString name;          // topics' and ids' name; empty: the host's and the port's
    QString modbusTcp;     // a Modbus TCP server; the unit id is the station
    QString share;         // raw Modbus RTU over TCP, for the console and velkor-cli
    bool readOnly = false; // no client may write
    QString writeFrom;     // the subnets writes may come from; empty: loopback
    // Each of Modbus TCP and --share; unset: the front ends' own defaults.
    std::optional<int> maxClients;
    std::optional<int> clientIdleS; // a client silent that long is closed; 0 never
    // How long a client's request waits for the module's reply, tried once.
    int gatewayTimeoutMs = 300;
    // commission (yes as calibrate's: no question before the run)
    QString templateFile;   // a dump-format configuration every module gets
    QString planFile;       // CSV: a module to a row
    QString reportFile;     // CSV: appended a row per module handled
    QString labelsFile;     // empty: no label sheet
    bool labelsAll = false; // every module the report holds done, not this run's alone
    int labelsStart = 1;    // the first free label of the sheet, 1 to kLabelsPerPage
    QString recordsDir;     // empty: no per-module records
};

struct ParsedCli {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Error;
    QString error; // one line
    CliOptions options;
};

// arguments: the program name first.
ParsedCli parseCli(const QStringList& arguments);

QString cliHelpText();

// What the help says differently on each system, with its line breaks and
// indents: Linux's in clihelp.cpp, Windows' in clihelp_win.cpp.
struct CliHelpWords {
    QString numbering;   // how ports get their numbers, and where the console pins them
    QString portsListed; // what the ports command lists
    QString record;      // the calibration record's default file
    QString interrupted; // exit status 130: by what
    QString devicePort;  // a -p with a device of its own, in the examples
    QString serveEnd;    // how serve ends, and where it runs
};
CliHelpWords cliHelpWords();

// "HOST:PORT", ":PORT" (every address) or "[v6]:PORT" -> host and port;
// nothing when it is no such address.
struct Endpoint {
    QString host; // empty: every address
    quint16 port = 0;
};
std::optional<Endpoint> parseEndpoint(const QString& text);

// The arguments a configuration file stands for: each line "key = value"
// (a long option and its value; "true" or "false" for an option without
// one), "#" comments and blank lines skipped. Empty with the reason in
// error for a file that cannot be read or a line that is no known option.
QStringList configArguments(const QString& path, const QStringList& valueOptions,
                            const QStringList& flagOptions, QString* error);

// "1-4,9" -> 1 2 3 4 9, each within low..high; nothing on any fault.
std::optional<QList<int>> parseNumberList(const QString& text, int low, int high);
