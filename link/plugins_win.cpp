// The Windows side of Plugins: they are loaded before the first serial port
// opens.
//
// Wine (8.0) waits for a serial port's events (WaitCommEvent, which
// QSerialPort keeps pending on every open port) on a helper thread that ends
// without the loader's thread detach, so the loader keeps it in its list of
// threads. Loading a DLL that has thread-local storage walks that list to
// give every thread a slot, and once Wine has given a dead helper's thread
// block to a new thread the list is broken: the walk loops for ever or
// faults. Every MinGW DLL has such storage (the C runtime puts it in), so the
// trend chart after an F5 scan, or a network port after a serial one, froze
// or crashed the program. Loaded before any serial port is used, they cost
// the start some 20 ms (the chart) and 60 ms (network ports) under Wine.
#include "plugins.h"

#include <QDir>

#include <iterator>

#include <windows.h>

namespace Plugins {

void preload(const QStringList& names) {
    // A plugin that does not load here says why when it is first needed.
    for (const QString& name : names)
        load(name);
}

QString programFolder() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (n == 0 || n >= std::size(path))
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, int(n))).section(u'/', 0, -2);
}

} // namespace Plugins
