// The viewer's own tool-button pictures: small SVG icons from data/icons,
// built into the program. A standard action (open, save, print, zoom, exit)
// takes the desktop theme's icon and ours when the theme has none.
#pragma once

#include <QIcon>
#include <string_view>

// name: the file name under data/icons without ".svg"; themeName: the
// freedesktop icon name to prefer, or null.
QIcon ToolIcon(std::string_view name, const char* themeName = nullptr);
// True when the built-in icon of that name exists and renders (tests).
bool HasToolIcon(std::string_view name);
