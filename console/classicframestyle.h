// The style of the console's frames: classic frames with the caption on the
// top border line and children placed from the frame's outer corner, as the
// form's geometry assumes (Fusion draws the caption above the border).
#pragma once

#include <QProxyStyle>

class ClassicFrameStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ClassicFrameStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
};
