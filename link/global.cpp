#include "global.h"

#include <cmath>

namespace Global {

static_assert(BaudToCode(9600) == 12 && BaudToCode(921600) == 19 && BaudToCode(56000) == -1);
static_assert(CodeToBaud(12) == 9600 && CodeToBaud(20) == 0);

qint64 RoundHalfEven(double value) {
    // nearbyint rounds in the current mode, which is round-to-nearest-even
    // unless someone changed it; the console never does.
    return qint64(std::nearbyint(value));
}

} // namespace Global
