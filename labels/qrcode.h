// A QR code's modules for a text, by libqrencode: byte mode (UTF-8 as it
// is), error correction level M, the smallest version the text fits.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

struct QrCode {
    int size = 0;     // modules a side, without the quiet zone
    QList<bool> dark; // size * size, row by row
    bool at(int x, int y) const { return dark[y * size + x]; }
};

// None when the text does not fit a QR code (about 2 kB), or where the
// build has no QR encoder (the Windows build: no libqrencode for it).
std::optional<QrCode> encodeQr(const QByteArray& text);
