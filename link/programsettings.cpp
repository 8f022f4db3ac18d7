/*
 * Binds QSettings to a per-user store picked by application name, with a Windows registry branch
 * and a branch for other platforms.
 */
#include "programsettings.h"

#ifdef Q_OS_WIN

namespace {
// Both the constructor and location() build the key here, so the reported key is the one opened.
QString registryKey(const QString& appName) {
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") + appName;
}
} // namespace

// Values are written as text (REG_SZ), as that store keeps them.
ProgramSettings::ProgramSettings(const QString& appName)
    : QSettings(registryKey(appName), QSettings::NativeFormat) {}

QString ProgramSettings::location(const QString& appName) {
    return registryKey(appName);
}

#else

ProgramSettings::ProgramSettings(const QString& appName)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, appName, appName) {}

QString ProgramSettings::location(const QString& appName) {
    // A temporary settings object supplies the path, so it follows whatever scope and names the
    // constructor passes.
    return ProgramSettings(appName).fileName();
}

#endif
