#include "viewer/frame/ViewerMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QThread>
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
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    handler();
  });
}

QActionGroup* RadioGroup(QObject* owner, std::initializer_list<QAction*> items) {
  auto* g = new QActionGroup(owner);
  g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* a : items) g->addAction(a);
  return g;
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
