// The commands of velkor-cli, one file each, listed in commandtable.cpp.
// Data goes to stdout, messages to stderr; the result is the exit code.
#pragma once

#include "clioptions.h"

class Session;

namespace ExitCode {
constexpr int Done = 0;
// No reply or a damaged one, the port would not open, no channel could be
// calibrated, or output that could not be written.
constexpr int NoReply = 1;
constexpr int Usage = 2;
constexpr int ModuleException = 3;
constexpr int ReadBackDiffers = 4;
} // namespace ExitCode

// Runs the command the options name.
int runCommand(const CliOptions& options);

// A configuration file's registers; an exit code, with the reason said.
int readConfigFile(const QString& path, QMap<quint16, quint16>& registers); // diff.cpp

int runPorts(Session& session, const CliOptions& o);   // ports.cpp
int runRead(Session& session, const CliOptions& o);    // read.cpp
int runWatch(Session& session, const CliOptions& o);   // watch.cpp
int runSet(Session& session, const CliOptions& o);     // set.cpp
int runRestart(Session& session, const CliOptions& o); // restart.cpp
int runDump(Session& session, const CliOptions& o);    // dump.cpp
int runApply(Session& session, const CliOptions& o);   // apply.cpp
int runDiff(Session& session, const CliOptions& o);    // diff.cpp
int calibrate(Session& session, const CliOptions& o);  // calibrate.cpp
int scan(Session& session, const CliOptions& o);       // scan.cpp
int runServe(Session& session, const CliOptions& o);   // serve.cpp (serve_win.cpp)
int runCommission(Session& session, const CliOptions& o); // commission.cpp
