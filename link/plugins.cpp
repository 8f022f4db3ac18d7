#include "plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QPluginLoader>

namespace Plugins {

namespace {

// Where the program's plugin name may be: as Qt finds plugins, where it is
// installed beside the program, and in the build tree.
QStringList candidates(const QString& name, const QString& dir) {
    return {name, QStringLiteral("%1/" VELKOR_PLUGIN_DIR "/%2").arg(dir, name),
            QStringLiteral("%1/../plugins/%2").arg(dir, name)};
}

} // namespace

QString libraryPath(const QString& name) {
    const QString dir = programFolder();
    const QStringList list = candidates(name, dir);
    for (qsizetype i = 1; i < list.size(); ++i) { // not the bare name: no library paths yet
        for (const QString& file : {list[i], QStringLiteral("%1.so").arg(list[i]),
                                    QStringLiteral("%1.dll").arg(list[i])}) {
            // An empty install folder (Windows: beside the program) leaves "//".
            if (QFileInfo(file).isFile() && QLibrary::isLibrary(file))
                return QDir::cleanPath(file);
        }
    }
    return {};
}

QObject* load(const QString& name, QString* error) {
    // Never unloaded: objects made by a plugin live until the program ends.
    static QHash<QString, QPluginLoader*> loaders;
    QPluginLoader*& loader = loaders[name];
    if (!loader) {
        loader = new QPluginLoader;
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString& candidate : candidates(name, dir)) {
            loader->setFileName(candidate); // stays empty when there is no such file
            if (!loader->fileName().isEmpty())
                break;
        }
    }
    QObject* root = loader->instance();
    if (!root && error)
        *error = loader->fileName().isEmpty() ? QStringLiteral("%1 not found").arg(name)
                                              : loader->errorString();
    return root;
}

#ifndef Q_OS_WIN // Windows: plugins_win.cpp
void preload(const QStringList&) {}

QString programFolder() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}
#endif

} // namespace Plugins
