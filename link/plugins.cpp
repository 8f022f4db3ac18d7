#include "plugins.h"

#include <QCoreApplication>
#include <QHash>
#include <QPluginLoader>

namespace Plugins {

QObject* load(const QString& name, QString* error) {
    // Never unloaded: objects made by a plugin live until the program ends.
    static QHash<QString, QPluginLoader*> loaders;
    QPluginLoader*& loader = loaders[name];
    if (!loader) {
        loader = new QPluginLoader;
        const QString dir = QCoreApplication::applicationDirPath();
        for (const QString& candidate :
             {name, QStringLiteral("%1/" VELKOR_PLUGIN_DIR "/%2").arg(dir, name),
              QStringLiteral("%1/../plugins/%2").arg(dir, name)}) {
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
#endif

} // namespace Plugins
