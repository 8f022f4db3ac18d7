/*
 * Builds the numbered list of COM ports a user can choose from, by laying the pins of an INI file
 * over the devices the system reports. entries() reads the file afresh through pins() on each
 * call, places those targets first, then fills the numbers still free from the system's list.
 * pin() writes the same section that pins() reads, so a new pin shows at the next entries() call.
 * No state is held between calls; the file is the only memory.
 */
#include "comports.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace {

const QString kSection = QStringLiteral("Ports");

// QSettings reads backslashes in INI values as escapes, so \\.\COM12 typed
// into the file arrives as \.\COM12 (or worse): the device prefix is taken
// off whichever way it came, and put back by deviceName().
QString withoutDevicePrefix(QString target) {
    // Both \\.\COM12 and the unescaped \.\COM12 leave COM12; a name with no leading slash stays as
    // it is.
    static const QRegularExpression prefix(QStringLiteral("^[\\\\/]+\\.?[\\\\/]*"));
    return target.remove(prefix);
}

} // namespace

namespace ComPorts {

QString portsFile(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("ports.ini"));
}

int comNumber(const QString& device) {
    // At most nine digits, so toInt() cannot overflow. COM0, COM07 and names that merely contain
    // COM give 0, which callers take as "no COM number".
    static const QRegularExpression name(QStringLiteral("(?:^|[\\\\/])COM([1-9][0-9]{0,8})$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = name.match(device);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// One spelling per device: com12, COM12 and \\.\COM12 all become \\.\COM12. Windows needs the
// prefix from COM10 up. A blank target gives an empty string.
QString deviceName(const QString& target) {
    const QString bare = withoutDevicePrefix(target.trimmed());
    if (bare.isEmpty())
        return {};
    const int n = comNumber(bare);
    return QStringLiteral("\\\\.\\") + (n > 0 ? QStringLiteral("COM%1").arg(n) : bare);
}

QMap<int, QString> pins(const QString& portsFile) {
    QMap<int, QString> targets;
    if (portsFile.isEmpty() || !QFileInfo::exists(portsFile))
        return targets;
    static const QRegularExpression key(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    QSettings file(portsFile, QSettings::IniFormat);
    file.beginGroup(kSection);
    for (const QString& k : file.childKeys()) {
        const auto match = key.match(k);
        const int n = match.hasMatch() ? match.captured(1).toInt() : 0;
        // entries() indexes its taken list with these numbers, so the range must hold here. Of
        // keys differing only in case, such as com3 and COM3, the first one read stays.
        if (n < 1 || n > PortDirectory::kMaxPort || targets.contains(n))
            continue;
        // A comma makes QSettings split the value; no target has one.
        const QVariant value = file.value(k);
        const QString target = value.typeId() == QMetaType::QStringList
                                   ? value.toStringList().join(u',')
                                   : value.toString().trimmed();
        if (!target.isEmpty())
            targets.insert(n, target);
    }
    return targets;
}

QList<PortEntry> entries(const QString& portsFile, const QList<SystemDevice>& system) {
    QList<PortEntry> list;
    QList<bool> taken(PortDirectory::kMaxPort + 1, false);
    QHash<int, QString> descriptionOf;
    for (const SystemDevice& device : system) {
        if (const int n = comNumber(device.path); n > 0)
            descriptionOf.insert(n, device.description);
    }

    const QMap<int, QString> targets = pins(portsFile);
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        const int n = it.key();
        const QString& target = it.value();
        taken[n] = true;
        if (PortDirectory::looksLikeUrl(target)) {
            // The number stays the file's even when the URL is wrong: a
            // system COMn slipping into it would open something else
            // under the name the user gave the device server.
            if (const auto address = PortDirectory::networkAddress(target))
                list.append({n, target, PortDirectory::networkDescription(address->kind), true,
                             address->kind});
            continue;
        }
        const QString device = deviceName(target);
        // The description follows the target, not the pinned number: COM5 pinned to COM12 shows
        // COM12's. A target with no COM number looks up 0, which is never stored, and gets none.
        list.append({n, device, descriptionOf.value(comNumber(device)), true});
    }

    for (const SystemDevice& device : system) {
        const int n = comNumber(device.path);
        // A pin hides the system device of its own number only: with COM5 pinned to COM12, COM12
        // is still listed too.
        if (n < 1 || n > PortDirectory::kMaxPort || taken[n])
            continue;
        taken[n] = true;
        list.append({n, deviceName(device.path), device.description, false});
    }
    std::sort(list.begin(), list.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return list;
}

bool pin(const QString& portsFile, int number, const QString& target) {
    QSettings file(portsFile, QSettings::IniFormat);
    file.beginGroup(kSection);
    file.setValue(QStringLiteral("COM%1").arg(number), target);
    file.endGroup();
    // QSettings defers its writes, so status() can tell of a failed one only after sync().
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace ComPorts
