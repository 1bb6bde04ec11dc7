/*
 * Builds Qt widgets from dialog templates and translates between Qt signals and Win32-style
 * messages and calls. CreateDialogFromTemplate makes the controls, records them by id in the
 * dialog widget, wires their signals to the dialog procedure and sends WM_INITDIALOG last. The
 * functions at the end look a control up by id and read or set it without calling the dialog
 * procedure. A handle is the widget's address, so dialog handles are checked against the set of
 * live dialogs before use. Qt widgets belong to the GUI thread, and so do these calls.
 */
#include "platform/dshow/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>
#include <map>
#include <set>

namespace platform::dshow {
namespace {

constexpr const char* kIdProperty = "quenforDlgId";

class DialogWidget final : public QWidget {
 public:
  DialogWidget(QWidget* parent, DialogProc proc) : QWidget(parent), proc_(std::move(proc)) {}

  INT_PTR send(UINT message, WPARAM w, LPARAM l) {
    return proc_ ? proc_(HandleFromWidget(this), message, w, l) : 0;
  }

  std::map<int, QWidget*> controls;
  std::map<int, QButtonGroup*> groupOf;  // radio button id -> its group

 private:
  DialogProc proc_;
};

// Dialogs alive now (a handle may outlive its widget when a parent deletes it).
std::set<QWidget*>& LiveDialogs() {
  static std::set<QWidget*> live;
  return live;
}

// Looks the address up before touching it, so a handle of a deleted dialog gives null instead of a
// read from freed memory. Handles of controls give null too.
DialogWidget* DialogOf(HWND handle) {
  QWidget* w = WidgetFromHandle(handle);
  if (!w || !LiveDialogs().count(w)) return nullptr;
  return static_cast<DialogWidget*>(w);
}

QFont TemplateFont(const DialogTemplate& t) {
  QFont f = QApplication::font();
  if (t.pointSize > 0) f.setPointSize(t.pointSize);
  return f;
}

// Width and height of the template's font in the units Windows uses for dialogs.
void BaseUnits(const DialogTemplate& t, int* x, int* y) {
  const QFontMetrics fm(TemplateFont(t));
  // 52 letters divided by 26 give twice the average width, and (n + 1) / 2 halves it with
  // rounding: an advance of 364 gives 14, then 7 pixels.
  const int width =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  *x = (width / 26 + 1) / 2;
  *y = fm.height();
}

// Sets a button's state without its group forcing one button on.
void SetButtonChecked(DialogWidget* dlg, int id, QAbstractButton* b, bool checked) {
  QButtonGroup* group = nullptr;
  if (auto it = dlg->groupOf.find(id); it != dlg->groupOf.end()) group = it->second;
  const bool exclusive = group && group->exclusive();
  // An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is lifted for
  // the change. Other buttons of the group keep their state. setChecked does not emit clicked, so
  // no WM_COMMAND follows.
  if (exclusive) group->setExclusive(false);
  b->setChecked(checked);
  if (exclusive) group->setExclusive(true);
}

}  // namespace

QWidget* WidgetFromHandle(HWND handle) {
  return reinterpret_cast<QWidget*>(handle);
}

HWND HandleFromWidget(QWidget* widget) {
  return reinterpret_cast<HWND>(widget);
}

int DialogUnitsToPixelsX(const DialogTemplate& t, int units) {
  int x, y;
  BaseUnits(t, &x, &y);
  // A horizontal unit is a quarter of the average character width: 100 units at 7 pixels give 175.
  return units * x / 4;
}

int DialogUnitsToPixelsY(const DialogTemplate& t, int units) {
  int x, y;
  BaseUnits(t, &x, &y);
  return units * y / 8;
}

HWND CreateDialogFromTemplate(const DialogTemplate& t, QWidget* parent, DialogProc proc) {
  auto* dlg = new DialogWidget(parent, std::move(proc));
  LiveDialogs().insert(dlg);
  // Also covers a dialog deleted by its Qt parent, which does not pass through DestroyDialog and
  // gets no WM_DESTROY.
  QObject::connect(dlg, &QObject::destroyed, [dlg] { LiveDialogs().erase(dlg); });
  dlg->setFont(TemplateFont(t));
  int bx, by;
  BaseUnits(t, &bx, &by);
  auto px = [&](int u) { return u * bx / 4; };
  auto py = [&](int u) { return u * by / 8; };
  dlg->resize(px(t.cx), py(t.cy));

  QButtonGroup* group = nullptr;
  for (const DialogControl& c : t.controls) {
    QWidget* w = nullptr;
    const QString text = QString::fromUtf8(c.text ? c.text : "");
    switch (c.kind) {
      case DialogControlKind::GroupBox:
        w = new QGroupBox(text, dlg);
        break;
      case DialogControlKind::Static:
        w = new QLabel(text, dlg);
        break;
      case DialogControlKind::RadioButton: {
        auto* b = new QRadioButton(text, dlg);
        // Otherwise Qt would treat all radio buttons of the dialog as one group.
        b->setAutoExclusive(false);
        if (c.group || !group) {
          group = new QButtonGroup(dlg);
          group->setExclusive(true);
        }
        group->addButton(b);
        if (c.id >= 0) dlg->groupOf[c.id] = group;
        w = b;
        break;
      }
      case DialogControlKind::CheckBox:
        w = new QCheckBox(text, dlg);
        break;
      case DialogControlKind::Trackbar: {
        auto* s = new QSlider(Qt::Horizontal, dlg);
        s->setTickPosition(QSlider::NoTicks);
        w = s;
        break;
      }
    }
    // Any other control marked as a group start ends the run; the next radio button then opens a
    // new group.
    if (c.kind != DialogControlKind::RadioButton && c.group) group = nullptr;
    w->setGeometry(px(c.x), py(c.y), px(c.cx), py(c.cy));
    // Controls without an id send no messages and cannot be found by GetDlgItem.
    if (c.id < 0) continue;
    w->setProperty(kIdProperty, c.id);
    dlg->controls[c.id] = w;
    const int id = c.id;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QObject::connect(b, &QAbstractButton::clicked, dlg, [dlg, id, b] {
        dlg->send(WM_COMMAND, MAKEWPARAM(WORD(id), WORD(BN_CLICKED)),
                  LPARAM(HandleFromWidget(b)));
      });
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
      // The message has 16 bits for the position; a handler can read the full value with
      // TBM_GETPOS through the handle in lParam.
      QObject::connect(s, &QSlider::valueChanged, dlg, [dlg, s](int pos) {
        dlg->send(WM_HSCROLL, MAKEWPARAM(WORD(TB_THUMBTRACK), WORD(pos)),
                  LPARAM(HandleFromWidget(s)));
      });
      QObject::connect(s, &QSlider::sliderReleased, dlg, [dlg, s] {
        dlg->send(WM_HSCROLL, MAKEWPARAM(WORD(TB_ENDTRACK), 0), LPARAM(HandleFromWidget(s)));
      });
    }
  }
  // Sent last, so that the procedure can already find the controls by id.
  dlg->send(WM_INITDIALOG, 0, 0);
  return HandleFromWidget(dlg);
}

int DisplayBitsPerPixel() {
  // primaryScreen needs a QGuiApplication; a plain QCoreApplication or none gives 0.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? BitsPerPixelOfDepth(screen->depth()) : 0;
}

int BitsPerPixelOfDepth(int depth) {
  if (depth <= 0) return 0;
  if (depth == 1) return 1;
  if (depth <= 4) return 4;
  if (depth <= 8) return 8;
  if (depth <= 16) return 16;
  if (depth <= 32) return 32;
  return depth;
}

void DestroyDialog(HWND dialog) {
  DialogWidget* dlg = DialogOf(dialog);
  if (!dlg) return;
  // The procedure can still reach the controls here; deleting afterwards takes the handle out of
  // the live set.
  dlg->send(WM_DESTROY, 0, 0);
  delete dlg;
}

}  // namespace platform::dshow

using platform::dshow::DialogOf;
using platform::dshow::HandleFromWidget;
using platform::dshow::WidgetFromHandle;

HWND GetDlgItem(HWND dialog, int id) {
  auto* dlg = DialogOf(dialog);
  if (!dlg) return nullptr;
  auto it = dlg->controls.find(id);
  return it == dlg->controls.end() ? nullptr : HandleFromWidget(it->second);
}

int GetDlgCtrlID(HWND control) {
  QWidget* w = WidgetFromHandle(control);
  if (!w) return 0;
  const QVariant id = w->property(platform::dshow::kIdProperty);
  return id.isValid() ? id.toInt() : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  auto* dlg = DialogOf(dialog);
  auto* b = qobject_cast<QAbstractButton*>(WidgetFromHandle(GetDlgItem(dialog, id)));
  if (!dlg || !b) return 0;
  platform::dshow::SetButtonChecked(dlg, id, b, check == BST_CHECKED);
  return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  auto* b = qobject_cast<QAbstractButton*>(WidgetFromHandle(GetDlgItem(dialog, id)));
  return b && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  auto* dlg = DialogOf(dialog);
  if (!dlg) return 0;
  // Ids in the range that are not buttons are skipped. For first 10, last 12 and check 11, button
  // 11 is set and 10 and 12 are cleared.
  for (int id = first; id <= last; ++id)
    if (auto* b = qobject_cast<QAbstractButton*>(WidgetFromHandle(GetDlgItem(dialog, id))))
      platform::dshow::SetButtonChecked(dlg, id, b, id == check);
  return 1;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = qobject_cast<QSlider*>(WidgetFromHandle(window));
  if (!s) return 0;
  const QSignalBlocker quiet(s);  // no WM_HSCROLL for programmatic changes
  switch (message) {
    case TBM_GETPOS:
      return s->value();
    case TBM_GETRANGEMIN:
      return s->minimum();
    case TBM_GETRANGEMAX:
      return s->maximum();
    case TBM_SETPOS:
      s->setValue(int(lParam));
      return 0;
    case TBM_SETRANGEMIN:
      // A new limit can also move the position into the range; that change is silent too.
      s->setMinimum(int(lParam));
      return 0;
    case TBM_SETRANGEMAX:
      s->setMaximum(int(lParam));
      return 0;
    default:
      (void)wParam;
      return 0;
  }
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}
