#include "qrcode.h"

// Debian has no libqrencode for the MinGW cross build: the Windows labels
// and records carry their text without the code.
std::optional<QrCode> encodeQr(const QByteArray&) {
    return std::nullopt;
}
