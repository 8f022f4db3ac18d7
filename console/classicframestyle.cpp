#include "classicframestyle.h"

#include <QFontMetrics>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QWidget>

ClassicFrameStyle::ClassicFrameStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

QRect ClassicFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl sub, const QWidget* widget) const {
    QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
    if (control == CC_GroupBox && sub == SC_GroupBoxLabel && widget) {
        // CJK fonts without SimSun's tight metrics (Noto CJK) leave a few pixels
        // of empty ascent above the ideographs; the controls of the first row
        // sit 16 px below the frame's top. Lifting the caption by that empty
        // space keeps its glyphs clear of them without moving any control.
        const QFontMetrics fm(widget->font());
        const int emptyAscent = fm.ascent() + fm.tightBoundingRect(QStringLiteral("国")).top();
        if (emptyAscent > 1)
            rect.translate(0, -(emptyAscent - 1));
    }
    return rect;
}
