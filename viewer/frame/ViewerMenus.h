// Building blocks shared by the viewer's windows: menu items named for their
// settings and handlers, and two checks every camera unit asks.
#pragma once

#include <functional>
#include <initializer_list>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QObject;
class QWidget;

// An item of `menu` with its object name; `target` also receives it.
QAction* AddItem(QMenu* menu, const char* name, const char* caption, bool checkable = false);
QAction* AddItem(QMenu* menu, QAction*& target, const char* name, const char* caption,
                 bool checkable = false);
// An item of a hidden menu, owned by `window`: it works through its shortcut only.
QAction* AddHiddenItem(QWidget* window, const char* name, const char* caption,
                       const char* shortcut = nullptr, bool checkable = false);
// A submenu whose menu and item carry the name.
QMenu* AddMenu(QMenu* parent, const char* name, const char* caption);
QMenu* AddMenu(QMenu* parent, QMenu*& target, const char* name, const char* caption);
// Runs `handler` on each click of `item` with the tick the item had before the
// click: the handler sets it (Qt ticks a checkable item before `triggered`).
void ConnectClick(QAction* item, std::function<void()> handler);
// Radio items of which none may be ticked.
QActionGroup* RadioGroup(QObject* owner, std::initializer_list<QAction*> items);

// The key of a menu item works while the item and every menu above it are
// enabled, whether they are shown or not; FollowMenuStates switches this on for
// the actions of `window`. A menu's state is set through EnableMenu, which keeps
// it also while the menu is hidden (Qt then reports every hidden action disabled).
void FollowMenuStates(QWidget* window);
void EnableMenu(QMenu* menu, bool enabled);
// Takes an item out of its menus, leaving its place, or puts it back there. The
// item stays visible to Qt, so its key keeps working (a hidden QAction has none).
void HideItem(QAction* item, bool hidden);

// True on the application's thread, and before the application exists.
bool OnMainThread();
// A camera is open through the device library's wrapper.
bool CameraOpen();
// The label's caption with the value after its ":" (LabelWithValue).
void SetCaption(QLabel* label, float value);
