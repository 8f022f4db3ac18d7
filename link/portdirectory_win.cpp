// The Windows side of PortDirectory: the system's own COMn and the ports
// file that names more (comports.h).
#include "comports.h"
#include "portdirectory.h"

#include <QDir>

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

bool PortDirectory::present(const PortEntry& entry) {
    if (entry.pinned)
        return true;
    const std::wstring device = entry.device.toStdWString();
    const HANDLE port = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; // in use
    }
    // A name with no device behind it opens under Wine, and says no to
    // everything a serial driver answers.
    DCB state{};
    state.DCBlength = sizeof state;
    const bool answers = GetCommState(port, &state);
    CloseHandle(port);
    return answers;
}

void PortDirectory::refresh() {
    loaded_ = true;
    entries_ = ComPorts::entries(
        portsFolder_.isEmpty() ? QString() : ComPorts::portsFile(portsFolder_), lister_());
}
