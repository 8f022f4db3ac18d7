// set: one register written, read back and confirmed.
#include "commands.h"
#include "interruption.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "modulesession.h"
#include "output.h"

#include <QJsonObject>

using namespace ModuleRegisters;

// Changes one register in three exchanges: read the old value, write the new one, read it again
// and compare. The exchanges go through one ModuleSession, and a nonzero code from one of them
// ends the run with that code. Interruption is looked at between the exchanges, because what the
// user has to be told differs: before the write nothing has changed, after it the new value is out
// but unconfirmed.
int runSet(Session& session, const CliOptions& o) {
    ModuleSession m(session, o.line.station);
    const quint16 address = o.setRegister;
    const quint16 value = o.setValue;
    const QString label = ModuleConfig::label(address);
    const auto change = [&](quint16 from, quint16 to) {
        return QStringLiteral("%1: %2 -> %3\n")
            .arg(label, ModuleConfig::valueText(address, from),
                 ModuleConfig::valueText(address, to));
    };
    Interruption interruption;
    QList<quint16> before;
    if (const int rc = m.read(address, 1, before))
        return rc;
    if (interruption.requested()) {
        CliOutput::error(QStringLiteral("interrupted: nothing written."));
        return Interruption::kExitCode;
    }
    // A failed write proves nothing about the register: the module may have carried it out and
    // only the reply got lost.
    if (const int rc = m.write(address, value)) {
        CliOutput::error(
            QStringLiteral("%1 may or may not have changed: read it to see.").arg(label));
        return rc;
    }
    // Has to come before the read-back, which goes through the same m: a changed station number
    // must be known to it by then.
    m.followStation(address, value);
    if (interruption.requested()) {
        CliOutput::write(change(before[0], value));
        CliOutput::error(QStringLiteral("interrupted: %1 written, not read back.").arg(label));
        return Interruption::kExitCode;
    }
    QList<quint16> after;
    if (const int rc = m.read(address, 1, after))
        return rc;
    if (after[0] != value) {
        CliOutput::error(QStringLiteral("%1 reads back %2, not %3.")
                             .arg(label, ModuleConfig::valueText(address, after[0]),
                                  ModuleConfig::valueText(address, value)));
        return ExitCode::ReadBackDiffers;
    }
    if (o.json) {
        QJsonObject json;
        json[QStringLiteral("register")] = label;
        json[QStringLiteral("before")] = ModuleConfig::valueText(address, before[0]);
        json[QStringLiteral("after")] = ModuleConfig::valueText(address, after[0]);
        CliOutput::json(json);
    } else {
        CliOutput::write(change(before[0], after[0]));
    }
    if (ModuleConfig::isLineSetting(address))
        CliOutput::error(QStringLiteral("the new %1 takes effect when the module restarts "
                                        "(velkor-cli restart).")
                             .arg(label));
    // An interruption during the read-back still gets the full result printed; only the exit code
    // tells of it.
    if (interruption.requested())
        return Interruption::kExitCode;
    return ExitCode::Done;
}
