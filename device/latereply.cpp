/*
 * Tracks how long a line must stay silent after a request was given up on. gaveUp() and owe()
 * start or extend the wait, bytesCame() restarts the quiet, and owed() lets it lapse by time
 * alone.
 */
#include "latereply.h"

#include <algorithm>

void LateReplyWindow::gaveUp(qint32 now, int windowMs) {
    if (windowMs <= 0)
        return;
    if (owed(now)) {
        // gaveUpAt_ keeps the first give-up, so repeated ones cannot put off stuck().
        windowMs_ = std::max(windowMs_, windowMs);
    } else {
        owed_ = true;
        gaveUpAt_ = now;
        windowMs_ = windowMs;
        until_ = now;
    }
    quietSince_ = now;
}

void LateReplyWindow::owe(qint32 now, qint32 untilTick) {
    if (!owed(now)) {
        owed_ = true;
        gaveUpAt_ = now;
        windowMs_ = 0;
        quietSince_ = now;
        until_ = untilTick;
    } else if (elapsed(until_, untilTick) > 0) {
        until_ = untilTick;
    }
}

bool LateReplyWindow::bytesCame(qint32 now) {
    if (!owed(now))
        return false;
    quietSince_ = now;
    return true;
}

bool LateReplyWindow::owed(qint32 now) const {
    return owed_ && (elapsed(quietSince_, now) < windowMs_ || elapsed(now, until_) > 0);
}

int LateReplyWindow::msUntilClear(qint32 now) const {
    if (!owed(now))
        return 0;
    // Both conditions must pass: 300 ms into a 1000 ms window with until_ 900 ms ahead gives
    // max(700, 900) = 900.
    return std::max(windowMs_ - elapsed(quietSince_, now), elapsed(now, until_));
}

bool LateReplyWindow::stuck(qint32 now) const {
    return owed(now) && elapsed(gaveUpAt_, now) >= kStuckMs;
}
