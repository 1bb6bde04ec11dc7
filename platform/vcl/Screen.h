// Windows placed from stored settings or by the program lie wholly on the
// screen that holds them.
#pragma once

class QRect;
class QWidget;

namespace vcl {

// `frame` moved (and, where it is larger, shrunk) into `area`: a rectangle
// that fits keeps its size and moves the least; an empty area changes nothing.
QRect FitRectInto(const QRect& frame, const QRect& area);

// Moves, and shrinks where needed, a top-level window so that its frame lies
// within the available area of the screen that holds its centre (else its
// own screen, else the primary one). The frame is known only once the window
// has been shown: a hidden window is fitted again when it is shown.
void KeepOnScreen(QWidget* window);

}  // namespace vcl
