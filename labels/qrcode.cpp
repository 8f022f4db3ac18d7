#include "qrcode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace {

// The ECI designator of UTF-8. Without it, readers guess a non-ASCII text's
// encoding, and zbar and many scanners guess Shift JIS: 泵 comes out as
// other characters and a backslash as ¥.
constexpr unsigned int kUtf8Eci = 26;

} // namespace

std::optional<QrCode> encodeQr(const QByteArray& text) {
    const std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M),
                                                                  &QRinput_free);
    if (!input)
        return std::nullopt;
    // Plain ASCII goes without the designator, as the oldest readers know
    // no ECI.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Byte mode: the bytes as they are, where the string functions would
    // stop at a NUL and guess a mode.
    if ((!ascii && QRinput_appendECIheader(input.get(), kUtf8Eci) != 0) ||
        QRinput_append(input.get(), QR_MODE_8, int(text.size()),
                       reinterpret_cast<const unsigned char*>(text.constData())) != 0)
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()),
                                                               &QRcode_free);
    if (!code)
        return std::nullopt;
    QrCode out;
    out.size = code->width;
    out.dark.reserve(qsizetype(out.size) * out.size);
    // Bit 0 of each byte is the module's colour; the others say what it is
    // part of (finder, timing, data), which drawing does not need.
    for (int i = 0; i < out.size * out.size; ++i)
        out.dark.append((code->data[i] & 1) != 0);
    return out;
}
