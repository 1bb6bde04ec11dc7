// The Qt view of the source window: a small stay-on-top tool window with the
// tool bar (acquire, show or minimise the viewer, exit with its menu), the
// gauge, the status bar, the hyperlink label, the hidden log memo and the
// tray icon. Its two timers and the WM_COPYDATA channel run in the host's Qt
// event loop. Alt+F1, Alt+F2 and Alt+F12 are application-wide shortcuts (a
// desktop gives no system-wide hot keys to a plain client); F1, F2 and F3
// are the hidden main menu's shortcuts.
#pragma once

#include <memory>

#include "twain_source/Udsuserinterface.h"

class QIcon;

// The view of `form` when the process has a QApplication and this is its
// thread; null otherwise.
std::unique_ptr<TSourceView> CreateSourceView(TFormSource* form);
// The tool bar's image list: 0 exit, 8 show the viewer, 9 the viewer shown
// (the button down), 10 acquire; a null icon for other indices.
QIcon SourceToolImage(int index);
