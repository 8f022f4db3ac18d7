// Text for the user's terminal.
//
// Elsewhere than on Windows text goes out in the locale's encoding. A Windows
// console shows text through its own calls in UTF-16, so "°C" and Chinese
// reach it whatever its code page; output sent to a file or a pipe is encoded
// in the console's output code page (UTF-8 under chcp 65001), or in UTF-8
// when the program has no console.
#pragma once

#include <QString>

#include <cstdio>

namespace ConsoleIo {

// Once at start: on Windows, lets the console act on the escape sequences of
// the progress lines ("\r\033[K") instead of printing them.
void prepare();

// Writes text to stdout or stderr and flushes it; false when not all of it
// went out.
bool write(FILE* stream, const QString& text);

// Asks question on standard error and reads the answer from standard input:
// true for y or yes.
bool askYesNo(const QString& question);

} // namespace ConsoleIo
