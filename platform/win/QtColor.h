// Windows colour values (R + G * 256 + B * 65536) to and from Qt colours.
// Only GUI code includes this header; the rest uses WinTypes.h alone.
#pragma once

#include <QColor>

#include "platform/win/WinTypes.h"

namespace platform::win {

inline QColor toQColor(COLORREF c) {
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The alpha channel is dropped.
inline COLORREF fromQColor(const QColor& c) {
  const QColor rgb = c.toRgb();
  return RGB(BYTE(rgb.red()), BYTE(rgb.green()), BYTE(rgb.blue()));
}

}  // namespace platform::win
