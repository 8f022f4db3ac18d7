// Why a configuration file, a commissioning plan or a report is refused, as
// velkor-cli says it: "plan.csv:4: station 11 again (first on line 2)",
// "cannot read module.json: No such file or directory", without a full stop.
// The window words the same refusals in its own language (console/refusaltext.h).
#pragma once

#include "commissionplan.h"
#include "moduleconfig.h"

#include <QString>

namespace RefusalText {

// Empty for no refusal.
QString of(const QString& path, const ModuleConfig::Refusal& why);
QString of(const QString& path, const Commission::Refusal& why);

} // namespace RefusalText
