// The Windows side of PortDirectory: the system's own COMn and the ports
// file that names more (comports.h).
#include "comports.h"
#include "portdirectory.h"

#include <QDir>
#include <QFileInfo>

#include <shlobj.h>
#include <windows.h>

// %APPDATA%\<appName>, the folder of the ports file: the roaming profile,
// where a user's own files follow them from PC to PC.
QString PortDirectory::portsFolderFor(const QString& appName) {
    QString folder;
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    return folder.isEmpty() ? QString() : QDir(folder).filePath(appName);
}

// A number the ports file gives is the file's whatever COM ports the
// system has (ComPorts::entries), so it resolves without listing them.
bool PortDirectory::pinned(const QString& portsFolder, int number) {
    return !portsFolder.isEmpty() &&
           ComPorts::pins(ComPorts::portsFile(portsFolder)).contains(number);
}

namespace {

// Wine's ntdll has wine_get_version; Windows' has not.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Wine prefix's dosdevices folder, as Wine shows the Unix file system
// (drive Z:); empty when the prefix is not known.
QString wineDosDevices() {
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        prefix = home + QStringLiteral("/.wine");
    }
    return QStringLiteral("Z:") + prefix + QStringLiteral("/dosdevices");
}

} // namespace

bool PortDirectory::present(const PortEntry& entry) {
    if (entry.pinned || !underWine())
        return true;
    static const QString dosDevices = wineDosDevices();
    const int n = ComPorts::comNumber(entry.device);
    if (dosDevices.isEmpty() || n <= 0)
        return true;
    // A link to nothing (a device unplugged) maps nothing either.
    return QFileInfo::exists(dosDevices + QStringLiteral("/com%1").arg(n));
}

bool PortDirectory::listingOpens() {
    return false;
}

void PortDirectory::refresh() {
    loaded_ = true;
    entries_ = ComPorts::entries(
        portsFolder_.isEmpty() ? QString() : ComPorts::portsFile(portsFolder_), lister_());
}
