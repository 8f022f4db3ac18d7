/*
 * Builds and answers from a cached table that maps port numbers to device paths or network URLs. A
 * lookup goes through the loading step, which fills the table once; a later refresh empties and
 * rebuilds it. Outside Windows the rebuild runs in two passes: COMn links claim their numbers
 * first, then the remaining system devices fill the gaps, so the order of the passes decides who
 * owns a number. The URL parser and the natural name comparison are static helpers that the
 * rebuild uses and that work without a directory object.
 */
#include "portdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QSettings>
#include <QUrl>

#include <algorithm>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

PortDirectory::PortDirectory(QString portsFolder, DeviceLister lister)
    : portsFolder_(std::move(portsFolder)), lister_(std::move(lister)) {}

void PortDirectory::load() const {
    if (!loaded_)
        const_cast<PortDirectory*>(this)->refresh(); // a cache: the directory looks the same
}

const QList<PortEntry>& PortDirectory::entries() const {
    load();
    return entries_;
}

// Joins the description and the maker's name into one text, leaving the maker out when the
// description already contains it. With only a maker known, that name stands alone, without a
// leading comma.
QList<SystemDevice> PortDirectory::systemDevices() {
    QList<SystemDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString text = info.description();
        const QString maker = info.manufacturer();
        if (!maker.isEmpty() && !text.contains(maker))
            text = text.isEmpty() ? maker : text + QStringLiteral(", ") + maker;
        devices.append({info.systemLocation(), text});
    }
    return devices;
}

#ifndef Q_OS_WIN // Windows: portdirectory_win.cpp
// Asks QSettings for its file name only to learn the folder. As appName is both organization and
// application, on Linux the file is appName/appName.conf in the user's settings folder, and
// "ports" lies beside it.
QString PortDirectory::portsFolderFor(const QString& appName) {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, appName, appName);
    return QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/ports");
}

// Takes the entries as they are, without touching a device; entries that share a device path
// collapse into one element.
QSet<QString> PortDirectory::presentDevices(const QList<PortEntry>& entries) {
    QSet<QString> devices;
    for (const PortEntry& entry : entries)
        devices.insert(entry.device);
    return devices;
}

bool PortDirectory::listingOpens() {
    return true;
}
#endif

bool PortDirectory::present(const PortEntry& entry) {
    return presentDevices({entry}).contains(entry.device);
}

// Walks both names together, using one index for each because equal numbers may differ in length.
// Names that differ only in leading zeros, such as ttyS02 and ttyS2, come out as neither less than
// the other.
bool PortDirectory::naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i;
            qsizetype je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Compare digit runs by value without converting: strip leading
            // zeros, then the longer run is the bigger number.
            QStringView ra = QStringView(a).sliced(i, ie - i);
            QStringView rb = QStringView(b).sliced(j, je - j);
            // Stops at one digit, so a run of zeros stays "0" instead of becoming empty.
            while (ra.size() > 1 && ra.front() == u'0')
                ra = ra.sliced(1);
            while (rb.size() > 1 && rb.front() == u'0')
                rb = rb.sliced(1);
            // For ttyS2 and ttyS10 the runs are "2" and "10": length 1 against 2 puts ttyS2 first.
            // Runs of equal length can be compared as text, which gives their numeric order.
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            if (const int c = ra.compare(rb); c != 0)
                return c < 0;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, so the one with nothing left sorts first: ttyS before
    // ttyS1.
    return (a.size() - i) < (b.size() - j);
}

bool PortDirectory::looksLikeUrl(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text).hasMatch();
}

std::optional<NetworkAddress> PortDirectory::networkAddress(const QString& url) {
    if (!looksLikeUrl(url))
        return std::nullopt;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    NetworkAddress address;
    // Modbus TCP has a port of its own; a device server's is whatever its
    // configuration says.
    int defaultPort = -1;
    if (parsed.scheme() == QLatin1String("rfc2217")) {
        address.kind = PortEntry::Kind::Rfc2217;
    } else if (parsed.scheme() == QLatin1String("tcp")) {
        address.kind = PortEntry::Kind::RawTcp;
    } else if (parsed.scheme() == QLatin1String("modbus-tcp")) {
        address.kind = PortEntry::Kind::ModbusTcp;
        defaultPort = 502;
    } else {
        return std::nullopt;
    }
    // Anything beyond host and port would be ignored, and a link that says
    // more than is used is more likely a mistake than meant.
    const int port = parsed.port(defaultPort);
    const QString path = parsed.path();
    if (parsed.host().isEmpty() || port < 1 || port > 65535 || !parsed.userInfo().isEmpty() ||
        !(path.isEmpty() || path == QLatin1String("/")) || parsed.hasQuery() ||
        parsed.hasFragment())
        return std::nullopt;
    address.host = parsed.host();
    // The range check above guarantees that the value fits 16 bits.
    address.port = quint16(port);
    return address;
}

QString PortDirectory::networkDescription(PortEntry::Kind kind) {
    switch (kind) {
    case PortEntry::Kind::Rfc2217:
        return QStringLiteral("RFC 2217 device server");
    case PortEntry::Kind::ModbusTcp:
        return QStringLiteral("Modbus TCP gateway: line settings are the gateway's own");
    default:
        return QStringLiteral("raw TCP: line settings are the device server's own");
    }
}

QString PortDirectory::networkAddressForms() {
    return QStringLiteral("rfc2217://HOST:PORT, tcp://HOST:PORT or modbus-tcp://HOST[:PORT]");
}

// Windows: portdirectory_win.cpp.
#ifndef Q_OS_WIN

namespace {

// The link's text as written: Qt's symLinkTarget makes it an absolute,
// cleaned path, which turns rfc2217://host into <folder>/rfc2217:/host.
QString linkText(const QString& linkPath) {
    const QByteArray path = QFile::encodeName(linkPath);
    QByteArray text(4096, Qt::Uninitialized);
    // readlink adds no terminating zero and returns the length, or -1 on failure, so only the
    // first n bytes are text.
    const ssize_t n = ::readlink(path.constData(), text.data(), size_t(text.size()));
    return n <= 0 ? QString() : QFile::decodeName(text.left(n));
}

} // namespace

bool PortDirectory::pinned(const QString& portsFolder, int number) {
    if (portsFolder.isEmpty() || number < 1 || number > kMaxPort)
        return false;
    // As refresh() takes links: a symlink, dangling or not, but not to a folder.
    const QFileInfo link(portsFolder + QStringLiteral("/COM%1").arg(number));
    return link.isSymLink() && !link.isDir();
}

void PortDirectory::refresh() {
    // Set even if the system reports no devices, so an empty result is kept until the next
    // explicit refresh.
    loaded_ = true;
    entries_.clear();

    // Links and devices meet by canonical path (a by-id link and the device it
    // names are one port); a path that does not resolve stands for itself.
    const auto canonicalOf = [](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? path : canonical;
    };
    const QList<SystemDevice> system = lister_();
    QHash<QString, QString> descriptionOf;
    for (const SystemDevice& device : system)
        descriptionOf.insert(canonicalOf(device.path), device.description);

    // Indexed by the port number itself; element 0 is unused.
    QList<bool> taken(kMaxPort + 1, false);
    QSet<QString> linked;
    if (!portsFolder_.isEmpty()) {
        static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
        const QDir dir(portsFolder_);
        // QDir::System brings in dangling links, which URL links normally are; without QDir::Dirs,
        // links to folders stay out.
        const auto links = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& link : links) {
            const auto match = comName.match(link.fileName());
            if (!match.hasMatch() || !link.isSymLink())
                continue;
            // The pattern admits up to 999, so COM101 matches and is dropped here.
            const int n = match.captured(1).toInt();
            if (n > kMaxPort)
                continue;
            if (const QString text = linkText(link.filePath()); looksLikeUrl(text)) {
                // The number stays the link's even when the URL is wrong: a
                // system device slipping into it would open something else
                // under the name the user gave the device server.
                taken[n] = true;
                if (const auto address = networkAddress(text))
                    entries_.append({n, text, PortDirectory::networkDescription(address->kind),
                                     true, address->kind});
                continue;
            }
            const QString target = link.symLinkTarget();
            const QString canonical = canonicalOf(target);
            // Keeps the device out of the automatic numbering below. Two links to one device still
            // give two entries.
            linked.insert(canonical);
            QString description = descriptionOf.value(canonical);
            if (description.isEmpty() && canonical.startsWith(QStringLiteral("/dev/pts/")))
                description = QStringLiteral("pseudo-terminal");
            entries_.append({n, target, description, true});
            taken[n] = true;
        }
    }

    QStringList free;
    for (const SystemDevice& device : system) {
        if (!linked.contains(canonicalOf(device.path)))
            free.append(device.path);
    }
    std::sort(free.begin(), free.end(), [](const QString& a, const QString& b) {
        return naturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
    // With COM2 pinned and ttyS0 and ttyS1 free, ttyS0 gets 1 and ttyS1 gets 3.
    int next = 1;
    for (const QString& device : free) {
        while (next <= kMaxPort && taken[next])
            ++next;
        // Devices left over once the numbers run out get no entry.
        if (next > kMaxPort)
            break;
        entries_.append({next, device, descriptionOf.value(canonicalOf(device)), false});
        taken[next] = true;
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
}

#endif

// The pointer leads into the cached list, so it must not be kept across a refresh, which clears
// that list.
const PortEntry* PortDirectory::find(int number) const {
    for (const PortEntry& entry : entries()) {
        if (entry.number == number)
            return &entry;
    }
    return nullptr;
}

QString PortDirectory::device(int number) const {
    const PortEntry* entry = find(number);
    return entry ? entry->device : QString();
}

QString PortDirectory::description(int number) const {
    const PortEntry* entry = find(number);
    return entry ? entry->description : QString();
}
