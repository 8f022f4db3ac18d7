// The program's own plugins: parts that need a large library (Qt Network,
// Qt Charts) that a start without them should not load.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Plugins {

// The root object of the plugin named (a file name without prefix or
// suffix, e.g. "velkor_netport"), loaded at the first call and kept until
// the program ends; null when it is missing or does not load, and *error
// (when given) says why. Looked for in Qt's library paths (the program's own
// folder, where Windows has it, and QT_PLUGIN_PATH), where it is installed,
// and in the build tree's plugins folder.
QObject* load(const QString& name, QString* error = nullptr);

// The folder the running program's file is in, found without the
// application object (which a plugin may have to make): /proc/self/exe, or
// Windows' own name for the module.
QString programFolder();
// The file of the library named, where load looks for a plugin of that
// name, for QLibrary before there is an application object; empty when
// there is none.
QString libraryPath(const QString& name);

// Loads the plugins named now, where one loaded after a serial port has been
// used might not load (Windows: plugins_win.cpp says why); elsewhere it does
// nothing and each is loaded when first needed. A program calls it before it
// opens its first serial port, naming the plugins it may load afterwards.
void preload(const QStringList& names);

} // namespace Plugins
