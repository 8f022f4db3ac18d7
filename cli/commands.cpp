/*
 * Turns a parsed command line into an exit code: looks the command up in the table, opens the
 * session's port first when the row asks for it, then hands over to the command's own function.
 */
#include "commands.h"

#include "commandtable.h"
#include "output.h"
#include "session.h"

int runCommand(const CliOptions& o) {
    const CliCommand* command = findCliCommand(o.command);
    if (!command)
        return ExitCode::Usage; // the parser lets no such command through
    Session session(o);
    if (command->port == CliCommand::Port::Opened) {
        // A non-zero code counts as failure and becomes the exit status, so the command never
        // starts without its port.
        if (const int rc = session.open()) {
            CliOutput::error(session.error());
            return rc;
        }
    }
    switch (command->id) {
    case CliCommand::Id::Ports:
        return runPorts(session, o);
    case CliCommand::Id::Read:
        return runRead(session, o);
    case CliCommand::Id::Watch:
        return runWatch(session, o);
    case CliCommand::Id::Set:
        return runSet(session, o);
    case CliCommand::Id::Restart:
        return runRestart(session, o);
    case CliCommand::Id::Dump:
        return runDump(session, o);
    case CliCommand::Id::Apply:
        return runApply(session, o);
    case CliCommand::Id::Diff:
        return runDiff(session, o);
    case CliCommand::Id::Calibrate:
        return calibrate(session, o);
    case CliCommand::Id::Scan:
        return scan(session, o);
    case CliCommand::Id::Serve:
        return runServe(session, o);
    case CliCommand::Id::Commission:
        return runCommission(session, o);
    }
    // Reached only when an id has no case above; with no default there, compilers can warn about
    // the gap.
    return ExitCode::Usage;
}
