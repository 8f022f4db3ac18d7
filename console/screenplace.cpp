/*
 * Centres a window within its screen's available area, by its current size.
 */
#include "screenplace.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ScreenPlace {

QPoint centred(const QRect& available, const QSize& size) {
    const QPoint middle = available.center() - QRect(QPoint(), size).center();
    // Area top 0, height 1000, window height 1200: middle.y() is -100, so 0 wins.
    return {std::max(available.left(), middle.x()), std::max(available.top(), middle.y())};
}

void centre(QWidget& window) {
    if (const QScreen* s = window.screen())
        window.move(centred(s->availableGeometry(), window.size()));
}

} // namespace ScreenPlace
