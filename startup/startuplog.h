// Start-up milestones, off unless QT_LOGGING_RULES turns on
// "velkor.startup.debug": the smoke test watches them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStartup)
