// Hands a target to the desktop's default action (a web address to the
// browser), behind a seam that tests observe.
#pragma once

#include <QString>
#include <QUrl>

class Shell {
public:
    virtual ~Shell() = default;
    // Opens url with the desktop's default program for it.
    virtual void openUrl(const QUrl& url) = 0;
};

// Qt's URL opener. Qt has no way to open without activating the opened
// window, so every open is a plain one.
class DesktopShell final : public Shell {
public:
    void openUrl(const QUrl& url) override;
};

namespace ModOpenFile {

// Window-show code that asks for the opened window not to be activated.
constexpr int SW_SHOWNOACTIVATE = 4;

// The target is a web address ("www.velkor.example", or with http:// or
// https://). Anything else (a local file, a program, another scheme) is not
// handed on: this only opens web pages. WorkDir and ShowCode are taken for
// what callers ask; a web address needs no folder, and Qt has no show code.
void ShellOpen(Shell& shell, const QString& FileName, const QString& WorkDir, int ShowCode);

// The URL that ShellOpen hands on for a target, or an invalid URL for a
// target it refuses.
QUrl WebAddressOf(const QString& target);

} // namespace ModOpenFile
