/*
 * Writes text to a Windows console as UTF-16 and to a file or pipe as bytes. write picks the way
 * for each call by asking whether the stream's handle is a console, and prepare uses the same test
 * to switch on escape sequences only where a console will interpret them.
 */
#include "consoleio.h"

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

// The first call only measures, the second converts into a buffer of that size. Empty text or a
// failed measurement gives an empty array.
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

bool write(FILE* stream, const QString& text) {
    // WriteConsoleW bypasses the C library's buffer, so anything still held there must go out
    // first to keep the order.
    fflush(stream);
    const HANDLE handle = handleOf(stream);
    if (isConsole(handle)) {
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr) &&
               written == DWORD(wide.size());
    }
    // GetConsoleOutputCP() is 0 for a program without a console.
    const UINT codePage = GetConsoleOutputCP();
    const QByteArray bytes =
        codePage == 0 || codePage == CP_UTF8 ? text.toUtf8() : encoded(text, codePage);
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    return n == size_t(bytes.size()) && fflush(stream) == 0 && !ferror(stream);
}

} // namespace ConsoleIo
