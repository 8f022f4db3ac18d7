// velkor-sim's command line.
#pragma once

#include "moduleengine.h"
#include "modulejig.h"
#include "replyfaults.h"
#include "simserver.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct SimOptions {
    // Where the modules are served: a pseudo-terminal with its COM link, or
    // instead a network port (--tcp, --rfc2217, --modbus-tcp).
    enum class Serve { Pty, Tcp, Rfc2217, ModbusTcp };
    Serve serveOn = Serve::Pty;
    quint16 netPort = 0; // 0: one the system chooses
    int port = 9;
    QString portsDir; // the console's ports folder unless --ports-dir
    // What every module starts with; station and seed are the first module's
    // (see ModuleBus).
    ModuleSetup module;
    QList<quint8> stations{1}; // ascending, one module each; none with --hot-swap
    // Turnarounds of their own for the modules at some of stations; the
    // others take module.turnaroundMs.
    QMap<quint8, int> turnaroundsMs;
    // --hot-swap: the bus is a jig, empty at the start (see ModuleJig).
    std::optional<JigOptions> jig;
    FaultOptions faults;
    ServeOptions serve;
};

struct ParsedOptions {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Error;
    QString text; // the help text, or the error message
    SimOptions options;
};

// The sensor errors and temperature noise of module as the options that set
// them, e.g. "--sensor-error CH2=1.5,CH5=-0.7 --temp-noise 0.2"; empty when
// its readings are true.
QString describeReadings(const ModuleSetup& module);

// The adapter the console is given, as the options that set it, e.g.
// "--echo --usb-latency 16"; empty for one that passes bytes on as they come.
QString describeAdapter(const ServeOptions& serve);

// Reads the arguments (program name first). Without --seed the seed is drawn
// from the system's random source.
ParsedOptions parseSimOptions(const QStringList& arguments);
