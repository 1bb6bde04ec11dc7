// Windows placed from stored settings or by the program lie wholly on the
// screen that holds them, title bar and borders included.
#pragma once

#include <functional>

class QMargins;
class QObject;
class QRect;
class QWidget;

namespace vcl {

// `frame` moved (and, where it is larger, shrunk) into `area`: a rectangle
// that fits keeps its size and moves the least; an empty area changes nothing.
QRect FitRectInto(const QRect& frame, const QRect& area);

// Moves, and shrinks where needed, a top-level window so that its frame lies
// within the available area of the screen that holds its centre (else its
// own screen, else the primary one). A window manager frames a window only
// once it is shown: until then the frame is estimated from the frames seen on
// the application's windows of the same kind, and the window is fitted again
// when it is shown and once more when its frame is known.
void KeepOnScreen(QWidget* window);

// Runs `fn` once the window system has framed the shown top-level `window`
// and Qt knows where its client area lies: at once when it has been framed
// already, or when the window is hidden or has no frame. Until then what lies
// in the window maps to the screen without the frame. `fn` goes with
// `context`, and is dropped when the window is hidden first.
void WhenFramed(QWidget* window, QObject* context, std::function<void()> fn);

// The borders around a window's client area that KeepOnScreen allows for:
// the window system's once it has framed the window, else the estimate (none
// for a frameless window, or before any frame was seen).
QMargins FrameMargins(const QWidget* window);

// For tests: stands in for the window system's frame margins (as a window
// manager that frames a window some time after it is shown) and forgets the
// frames seen. An empty function gives the window system's back.
void SetFrameMarginsSource(std::function<QMargins(const QWidget*)> source);

}  // namespace vcl
