#include "viewer/frame/ViewerMenus.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QShortcutEvent>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include "viewer/camera/Camerawindows.h"
#include "viewer/camera/Unitwrapbrcam.h"

QAction* AddItem(QMenu* menu, const char* name, const char* caption, bool checkable) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(name);
  a->setCheckable(checkable);
  return a;
}

QAction* AddItem(QMenu* menu, QAction*& target, const char* name, const char* caption,
                 bool checkable) {
  return target = AddItem(menu, name, caption, checkable);
}

QAction* AddHiddenItem(QWidget* window, const char* name, const char* caption,
                       const char* shortcut, bool checkable) {
  auto* a = new QAction(QString::fromUtf8(caption), window);
  a->setObjectName(name);
  a->setCheckable(checkable);
  if (shortcut) a->setShortcut(QKeySequence(shortcut));
  // The window must hold the action for its shortcut to be active, as no menu does.
  window->addAction(a);
  return a;
}

QMenu* AddMenu(QMenu* parent, const char* name, const char* caption) {
  QMenu* m = parent->addMenu(QString::fromUtf8(caption));
  m->setObjectName(name);
  m->menuAction()->setObjectName(name);
  return m;
}

QMenu* AddMenu(QMenu* parent, QMenu*& target, const char* name, const char* caption) {
  return target = AddMenu(parent, name, caption);
}

void ConnectClick(QAction* item, std::function<void()> handler) {
  QObject::connect(item, &QAction::triggered, [item, handler = std::move(handler)] {
    // Flips Qt's own change back: an unticked item arrives here ticked and is unticked again
    // before the handler runs.
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    handler();
  });
}

QActionGroup* RadioGroup(QObject* owner, std::initializer_list<QAction*> items) {
  auto* g = new QActionGroup(owner);
  // The optional policy lets a click untick the ticked item, so the flip in ConnectClick restores
  // that item's earlier state here too.
  g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* a : items) g->addAction(a);
  return g;
}

namespace {

// A menu's own state, on its action, for while the menu is hidden.
constexpr char kMenuEnabled[] = "menuEnabled";
// An item taken out of its menus by HideItem, and the stand-ins keeping its places.
constexpr char kItemHidden[] = "itemHidden";
constexpr char kItemPlace[] = "hiddenItemPlace";

bool MenuEnabled(const QAction* menuAction) {
  if (menuAction->isVisible()) return menuAction->isEnabled();
  const QVariant own = menuAction->property(kMenuEnabled);
  // A hidden menu with no recorded state counts as enabled.
  return !own.isValid() || own.toBool();
}

// Every menu that holds `item`, or holds its place, is enabled, up to the top.
bool MenusEnabled(const QAction* item) {
  QList<const QAction*> holders{item};
  for (const QAction* place : item->findChildren<QAction*>(kItemPlace, Qt::FindDirectChildrenOnly))
    holders.append(place);
  for (const QAction* holder : holders)
    for (QObject* owner : holder->associatedObjects())
      if (const auto* menu = qobject_cast<QMenu*>(owner)) {
        const QAction* up = menu->menuAction();
        if (!MenuEnabled(up) || !MenusEnabled(up)) return false;
      }
  return true;
}

// Watches the window's actions: a key of an item under a disabled menu does
// nothing, and such an item does not make another item's key ambiguous.
class MenuStateKeys : public QObject {
 public:
  static constexpr char kName[] = "menuStateKeys";
  explicit MenuStateKeys(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kName);
    window->installEventFilter(this);
    // Actions present now are watched here, later ones as their ActionAdded event arrives.
    for (QAction* a : window->actions()) a->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      if (event->type() == QEvent::ActionAdded)
        static_cast<QActionEvent*>(event)->action()->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Shortcut) return false;
    const auto* key = static_cast<QShortcutEvent*>(event);
    if (!key->isAmbiguous()) {
      const auto* item = qobject_cast<QAction*>(watched);
      // Returning true swallows the key, so the item under a disabled menu is not triggered.
      return item && !MenusEnabled(item);
    }
    // Several actions share the key. If exactly one is enabled with all its menus enabled, it is
    // triggered here; with two or none, the event goes on to Qt.
    QAction* live = nullptr;
    for (QAction* a : window_->actions()) {
      if (!a->isEnabled() || !a->shortcuts().contains(key->key()) || !MenusEnabled(a)) continue;
      if (live) return false;  // ambiguous indeed: Qt says so
      live = a;
    }
    if (live) live->trigger();
    return live != nullptr;
  }

 private:
  QWidget* window_;
};

}  // namespace

void FollowMenuStates(QWidget* window) {
  // The filter is found by name among the window's direct children, so a second call adds no
  // second filter.
  if (!window->findChild<QObject*>(MenuStateKeys::kName, Qt::FindDirectChildrenOnly))
    new MenuStateKeys(window);
}

void EnableMenu(QMenu* menu, bool enabled) {
  if (!menu) return;
  QAction* a = menu->menuAction();
  // Shown, the menu's action tells its own state; hidden, Qt reports it disabled,
  // so the state is kept from the last change made while shown.
  if (!a->property(kMenuEnabled).isValid())
    QObject::connect(a, &QAction::enabledChanged, a, [a](bool on) {
      if (a->isVisible()) a->setProperty(kMenuEnabled, on);
    });
  // Written directly because the handler above ignores changes made while hidden. A valid property
  // also marks the handler as connected, so it is connected once.
  a->setProperty(kMenuEnabled, enabled);
  a->setEnabled(enabled);
}

void HideItem(QAction* item, bool hidden) {
  if (!item || item->property(kItemHidden).toBool() == hidden) return;
  item->setProperty(kItemHidden, hidden);
  if (hidden) {
    for (QObject* owner : item->associatedObjects())
      if (auto* menu = qobject_cast<QMenu*>(owner)) {
        auto* place = new QAction(item);
        place->setObjectName(kItemPlace);
        place->setVisible(false);
        menu->insertAction(item, place);
        menu->removeAction(item);
      }
    return;
  }
  for (QAction* place : item->findChildren<QAction*>(kItemPlace, Qt::FindDirectChildrenOnly)) {
    for (QObject* owner : place->associatedObjects())
      if (auto* menu = qobject_cast<QMenu*>(owner)) menu->insertAction(place, item);
    delete place;
  }
}

bool OnMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

bool CameraOpen() {
  return WrapBrcam && CurrentCameraHandle != 0;
}

void SetCaption(QLabel* label, float value) {
  label->setText(QString::fromStdString(LabelWithValue(label->text().toStdString(), value)));
}
