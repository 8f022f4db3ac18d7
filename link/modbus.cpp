/*
 * Turns an exception code into lower-case English words that fit inside a longer message; it takes
 * the bare code, not the function byte with its exception flag.
 */
#include "modbus.h"

namespace Modbus {

QString exceptionText(quint8 code) {
    switch (code) {
    case kIllegalFunction:
        return QStringLiteral("illegal function");
    case kIllegalDataAddress:
        return QStringLiteral("illegal data address");
    case kIllegalDataValue:
        return QStringLiteral("illegal data value");
    case kServerDeviceFailure:
        return QStringLiteral("server device failure");
    case kAcknowledge:
        return QStringLiteral("acknowledge: accepted, still being processed");
    case kServerDeviceBusy:
        return QStringLiteral("server device busy");
    case kMemoryParityError:
        return QStringLiteral("memory parity error");
    case kGatewayPathUnavailable:
        return QStringLiteral("gateway path unavailable");
    case kGatewayTargetFailed:
        return QStringLiteral("gateway target device failed to respond");
    default:
        // Codes without a name keep their number, in decimal: 7 gives "exception code 7", so the
        // text is never empty.
        return QStringLiteral("exception code %1").arg(code);
    }
}

} // namespace Modbus
