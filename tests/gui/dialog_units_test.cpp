// Dialog units follow the dialog font, so a template keeps its proportions.
#include <gtest/gtest.h>

#include <QFont>

#include "gui/dialog_units.h"

namespace oxt::gui {
namespace {

TEST(DialogUnits, ScaleWithTheFont) {
    QFont small = DialogFont();
    QFont large = small;
    large.setPointSize(small.pointSize() * 2);
    const DialogUnits a(small), b(large);
    EXPECT_GT(a.baseX(), 2);
    EXPECT_GT(a.baseY(), a.baseX());
    // Four horizontal units are one average character, eight vertical ones a line.
    EXPECT_EQ(a.X(4), a.baseX());
    EXPECT_EQ(a.Y(8), a.baseY());
    EXPECT_GT(b.X(252), a.X(252) * 3 / 2);
    EXPECT_EQ(a.Rect(7, 18, 180, 14), QRect(a.X(7), a.Y(18), a.X(180), a.Y(14)));
}

}  // namespace
}  // namespace oxt::gui
