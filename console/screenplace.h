// Where a fixed-size window opens: in the middle of its screen's free area,
// but never with its top or left edge beyond that area's. The windows keep
// their laid-out size, which at 150 % scaling is taller than a 1080-pixel
// screen has room for: the title bar and the top then stay on the screen,
// and the bottom runs off it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ScreenPlace {

// The top-left corner of a window of size, placed on a screen whose free
// area is available.
QPoint centred(const QRect& available, const QSize& size);

// Moves window there on its own screen (nothing without one).
void centre(QWidget& window);

} // namespace ScreenPlace
