// Where a program keeps its settings: the platform's per-user store, under an
// application name equal to the executable's name without its extension.
//
// On Windows that is the current user's registry, at
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<name>: the standard
// per-user place for settings keyed by an application name and a section, so
// that the port and rate an earlier program stored there under the same name
// carry over. Elsewhere it is Qt's native per-user file,
// ~/.config/<name>/<name>.conf.
#pragma once

#include <QSettings>

class ProgramSettings : public QSettings {
public:
    explicit ProgramSettings(const QString& appName);

    // The registry key or file path that ProgramSettings(appName) uses.
    static QString location(const QString& appName);
};
