// Dialog units: the layout measure of the program's window templates. One
// horizontal unit is a quarter of the dialog font's average character width,
// one vertical unit an eighth of its height, so that every window keeps the
// template's proportions in whatever font the desktop gives.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace oxt::gui {

// The font of every dialog: the desktop's sans font at 8 points.
QFont DialogFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font = DialogFont());
    int X(int units) const;
    int Y(int units) const;
    QPoint Point(int x, int y) const { return {X(x), Y(y)}; }
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_;  // average character width in pixels
    int baseY_;  // character height in pixels
};

}  // namespace oxt::gui
