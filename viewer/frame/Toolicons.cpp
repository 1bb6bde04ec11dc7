/*
 * Loads tool-button icons from the SVG resources compiled into the program, preferring the desktop
 * theme's icon where one is named and present. Both entry points register the resources before
 * they build a path.
 */
#include "viewer/frame/Toolicons.h"

#include <QFile>
#include <QString>

// The pictures live in the program's static library: initialise them before use.
static void InitIcons() {
  // A static local runs its initialiser once, however often icons are asked for.
  static const bool done = [] {
    Q_INIT_RESOURCE(viewer_icons);
    return true;
  }();
  (void)done;
}

namespace {
QString ResourcePath(std::string_view name) {
  return QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), qsizetype(name.size())) +
         QStringLiteral(".svg");
}
}  // namespace

QIcon ToolIcon(std::string_view name, const char* themeName) {
  InitIcons();
  QIcon own(ResourcePath(name));
  if (themeName && QIcon::hasThemeIcon(QString::fromLatin1(themeName)))
    return QIcon::fromTheme(QString::fromLatin1(themeName), own);
  return own;
}

bool HasToolIcon(std::string_view name) {
  InitIcons();
  const QString path = ResourcePath(name);
  if (!QFile::exists(path)) return false;
  // A QIcon made from a damaged file need not be null, so the picture is actually rendered.
  return !QIcon(path).pixmap(16, 16).isNull();
}
