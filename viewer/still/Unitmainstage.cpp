// TFormMain: the XY stage window's menu item and the microscope-device choice
// (stored in "DropDnMicroscope"; nothing else reads it).
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitsteppermotorcontrol.h"

// Enginnering1 and ToolButtonMicroscope must exist before this runs, and it must run before
// LoadMicroscopeSetting, which uses the actions created here without a null check.
void TFormMain::BuildStageItems() {
  // Engineering "Motor" (hidden): "Show Form" works through its shortcut.
  Motor1 = Enginnering1->addMenu("Motor");
  Motor1->setObjectName("Motor1");
  Motor1->menuAction()->setObjectName("Motor1");
  Motor1->menuAction()->setVisible(false);
  Read1 = Motor1->addAction("Show Form");
  Read1->setObjectName("Read1");
  Read1->setShortcut(QKeySequence("Ctrl+Shift+F2"));
  // Qt does not fire a shortcut through a menu whose own action is hidden, so the action is also
  // added to the window.
  addAction(Read1);
  QObject::connect(Read1, &QAction::triggered, [this] { Read1Click(); });

  PopupMenuMicroscope = new QMenu(this);
  PopupMenuMicroscope->setObjectName("PopupMenuMicroscope");
  auto* devices = new QActionGroup(this);
  // At most one item is checked, and a click on the checked item clears it.
  devices->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  struct Device {
    QAction** target;
    const char* name;
    const char* caption;
    int value;
    bool available;
  };
  const Device list[] = {
      {&NoneMicroscope, "NoneMicroscope", "No Device", 1, true},
      {&PopUpZeissMicroscope, "PopUpZeissMicroscope", "Zeiss (MTB)", 2, true},
      {&PopUpLeicaMicroscope, "PopUpLeicaMicroscope", "Leica (NA)", 3, false},
      {&PopUpNIkonMicroscope, "PopUpNIkonMicroscope", "NIkon (NA)", 4, false},
      {&PopUpStanda8SMC1, "PopUpStanda8SMC1", "Standa (8SMC1)", 5, true},
  };
  for (const Device& d : list) {
    QAction* a = PopupMenuMicroscope->addAction(d.caption);
    a->setObjectName(d.name);
    a->setEnabled(d.available);
    *d.target = a;
    // The devices that are there are radio items; the others only store their number.
    if (d.available) {
      a->setCheckable(true);
      devices->addAction(a);
    }
    // The handler outlives the local list, so it captures copies of the number and the flag
    // instead of the loop reference.
    const int value = d.value;
    const bool radio = d.available;
    QObject::connect(a, &QAction::triggered, [a, value, radio] {
      // Clicking the item already in use has just unchecked it; this puts the check back.
      if (radio) a->setChecked(true);
      TFormRegistry::WriteInteger("DropDnMicroscope", value);
    });
  }
  // setChecked does not emit triggered, so this start state is not written to the registry.
  PopUpZeissMicroscope->setChecked(true);
  ToolButtonMicroscope->setMenu(PopupMenuMicroscope);
  ToolButtonMicroscope->setPopupMode(QToolButton::InstantPopup);
}

// Values without a case, such as 3 and 4 from the unavailable devices, leave the present check as
// it is.
void TFormMain::LoadMicroscopeSetting() {
  switch (TFormRegistry::ReadIntegerDef("DropDnMicroscope", 1)) {
    case 1:
      NoneMicroscope->setChecked(true);
      break;
    case 2:
      PopUpZeissMicroscope->setChecked(true);
      break;
    case 5:
      PopUpStanda8SMC1->setChecked(true);
      break;
    default:
      break;
  }
}

void TFormMain::Read1Click() {
  if (!FormStepperMotorControl) return;
  FormStepperMotorControl->show();
  FormStepperMotorControl->raise();
}
