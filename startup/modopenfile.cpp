#include "modopenfile.h"

#include <QDesktopServices>

void DesktopShell::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

namespace ModOpenFile {

QUrl WebAddressOf(const QString& target) {
    const QString text = target.trimmed();
    if (text.isEmpty())
        return {};
    // A bare host name ("www.velkor.example") is a web address; the secure
    // scheme is the one to guess.
    const bool hasScheme = text.contains(QStringLiteral("://"));
    QUrl url(hasScheme ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return {};
    return url;
}

void ShellOpen(Shell& shell, const QString& FileName, const QString& WorkDir, int ShowCode) {
    // A web address needs no working directory, and Qt's opener has no
    // show code.
    Q_UNUSED(WorkDir);
    Q_UNUSED(ShowCode);
    const QUrl url = WebAddressOf(FileName);
    if (url.isValid())
        shell.openUrl(url);
}

} // namespace ModOpenFile
