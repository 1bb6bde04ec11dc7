#include <gtest/gtest.h>

#include "platform/win/QtColor.h"

using namespace platform::win;

TEST(QtColor, WindowsValuesAreRedLowByte) {
  const COLORREF c = 0x00336699;  // B = 0x33, G = 0x66, R = 0x99
  const QColor q = toQColor(c);
  EXPECT_EQ(q.red(), 0x99);
  EXPECT_EQ(q.green(), 0x66);
  EXPECT_EQ(q.blue(), 0x33);
  EXPECT_EQ(fromQColor(q), c);
  EXPECT_EQ(RGB(1, 2, 3), COLORREF(1 + 2 * 256 + 3 * 65536));
  EXPECT_EQ(fromQColor(QColor(Qt::red)), RGB(255, 0, 0));
  // A colour given in another model converts through RGB.
  EXPECT_EQ(fromQColor(QColor::fromHsv(240, 255, 255)), RGB(0, 0, 255));
}
