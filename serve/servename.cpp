#include "servename.h"

#include "portdirectory.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ServeName {

namespace {

bool slugChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

} // namespace

QString slug(const QString& text) {
    const qsizetype cut = qMax(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    QString out = text.mid(cut + 1).toLower();
    for (QChar& c : out) {
        if (!slugChar(c))
            c = u'_';
    }
    return out;
}

bool valid(const QString& name) {
    return !name.isEmpty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return slugChar(c.toLower()); });
}

QString stablePortName(const QString& portName, const QString& device, const QString& byIdFolder) {
    if (device.isEmpty() || PortDirectory::looksLikeUrl(device))
        return portName;
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return portName;
    // An adapter with several ports has a link for each ("-if00-port0",
    // "-if01-port0"), each leading to its own device; sorted, the same link
    // wins every time should two lead to one device.
    const QFileInfoList links =
        QDir(byIdFolder)
            .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.fileName();
    }
    return portName;
}

QString byDefault(const QString& hostName, const QString& stablePortName) {
    const QString port = slug(stablePortName);
    // A host name is a DNS label or more: its first label names the PC.
    const QString host = slug(hostName.section(u'.', 0, 0));
    return host.isEmpty() ? port : host + u'-' + port;
}

} // namespace ServeName
