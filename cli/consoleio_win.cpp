#include "consoleinterrupt_win.h"
#include "consoleio.h"

#include <QCoreApplication>

#include <mutex>
#include <string>

#include <windows.h>

namespace {

HANDLE handleOf(FILE* stream) {
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

QByteArray encoded(const QString& text, UINT codePage) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size =
        WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(qMax(size, 0), Qt::Uninitialized);
    if (size > 0)
        WideCharToMultiByte(codePage, 0, wide, int(text.size()), bytes.data(), size, nullptr,
                            nullptr);
    return bytes;
}

// The one ConsoleInterrupt that receives the keys, and the lock that keeps
// it from going while the handler's thread posts to it.
std::mutex receiverLock;
ConsoleInterrupt* receiver = nullptr;

// Runs on a thread the system starts for the key.
BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE; // closing the console, logging off: the default, which ends the program
    const std::lock_guard lock(receiverLock);
    if (!receiver)
        return FALSE;
    QMetaObject::invokeMethod(
        receiver, [r = receiver] { emit r->interrupted(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

namespace ConsoleIo {

void prepare() {
    for (FILE* stream : {stdout, stderr}) {
        const HANDLE handle = handleOf(stream);
        DWORD mode = 0;
        if (isConsole(handle) && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void write(FILE* stream, const QString& text) {
    fflush(stream);
    const HANDLE handle = handleOf(stream);
    if (isConsole(handle)) {
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    // GetConsoleOutputCP() is 0 for a program without a console.
    const UINT codePage = GetConsoleOutputCP();
    const QByteArray bytes =
        codePage == 0 || codePage == CP_UTF8 ? text.toUtf8() : encoded(text, codePage);
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

} // namespace ConsoleIo

ConsoleInterrupt::ConsoleInterrupt(QObject* parent) : QObject(parent) {
    {
        const std::lock_guard lock(receiverLock);
        receiver = this;
    }
    SetConsoleCtrlHandler(onControl, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    SetConsoleCtrlHandler(onControl, FALSE);
    const std::lock_guard lock(receiverLock);
    if (receiver == this)
        receiver = nullptr;
}
