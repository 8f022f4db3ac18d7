// The Windows side of PortDirectory: the system's own COMn and the ports
// file that names more (comports.h).
#include "comports.h"
#include "portdirectory.h"

#include "boundedcall.h"

#include <QDir>
#include <QStringList>
#include <QHash>

#include <mutex>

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

// How long the look at one port may take: a driver that hangs in the open
// (Wine's WaitCommEvent on a broken device, a USB driver gone wrong) is given
// up on after this, and the port is taken as absent.
constexpr int kProbeBoundMs = 2000;

// Whether a serial driver answers at device: it opens (or is in use by
// another program) and says what its line settings are.
bool answers(const QString& device) {
    const std::wstring name = device.toStdWString();
    const HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; // in use
    }
    // A name with no device behind it opens under Wine, and says no to
    // everything a serial driver answers.
    DCB state{};
    state.DCBlength = sizeof state;
    const bool ok = GetCommState(port, &state);
    CloseHandle(port);
    return ok;
}

} // namespace

QSet<QString> PortDirectory::presentDevices(const QList<PortEntry>& entries) {
    // Looks given up on, whose drivers have not returned yet: such a port
    // is absent until its driver comes back, and costs no second wait.
    static std::mutex mutex;
    static QHash<QString, BoundedCall<bool>> hung;

    QSet<QString> present;
    QStringList devices;
    QList<BoundedCall<bool>> looks;
    {
        std::lock_guard lock(mutex);
        for (const PortEntry& entry : entries) {
            if (entry.pinned) {
                present.insert(entry.device);
                continue;
            }
            if (const auto it = hung.find(entry.device); it != hung.end()) {
                if (!it->returned())
                    continue;
                hung.erase(it);
            }
            // Every look starts at once, on a thread of its own, so that
            // several hung drivers together hold the listing no longer
            // than one does.
            devices.append(entry.device);
            looks.append(BoundedCall<bool>(
                {[device = entry.device] { return answers(device); }, {}, {}}));
        }
    }
    const QList<std::optional<bool>> answered = waitAll(looks, kProbeBoundMs);
    std::lock_guard lock(mutex);
    for (qsizetype i = 0; i < looks.size(); ++i) {
        if (!answered[i])
            hung.insert(devices[i], looks[i]);
        else if (*answered[i])
            present.insert(devices[i]);
    }
    return present;
}

bool PortDirectory::listingOpens() {
    // The listing asks present(), which bounds its look at each port.
    return false;
}

void PortDirectory::refresh() {
    loaded_ = true;
    entries_ = ComPorts::entries(
        portsFolder_.isEmpty() ? QString() : ComPorts::portsFile(portsFolder_), lister_());
}
