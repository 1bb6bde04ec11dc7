// TFormSuperImage: the processing commands ("Effects", "Batch Process", "Undo",
// "Marlo Ext"), the batch run after each capture, the flips, and the option
// items of the Marlo enhancement, invert and grey.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <cmath>

#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Filterkernels.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitbrightnessandcontrast.h"
#include "viewer/still/Unitcolorcorrection.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

// Builds the processing menus and turns their commands into changes of the still image. Filter
// commands go by number to FormFilterTest, where 17 takes the undo copy and 29 and 30 undo the
// last change or all of them; without that window they do nothing. Flips, invert and grey are done
// here directly on HighResImageBuffer, after an undo copy and before UpdateView and Redraw. Batch
// choices live in the check marks of the menu and in one stored bit mask. The menus have to be
// built before that mask is loaded, stored or run.
void Filter(int id) {
  if (FormFilterTest) FormFilterTest->ApplyFilter(id);
}

// The undo copy before a change made here; false when the engine refused it
// (the change is then not made).
bool TakeUndoCopy() {
  // Without a filter window there is no undo engine to refuse, and the change goes ahead.
  return !FormFilterTest || FormFilterTest->ApplyFilter(17);
}

}  // namespace

void TFormSuperImage::BuildProcessingMenus() {
  // The target is a reference to the window's member, so the new action is stored there for later
  // use by the other methods.
  auto item = [this](QMenu* parent, QAction*& target, const char* name, const char* caption,
                     bool checkable = false) {
    // Without a parent menu the window owns the action and lists it itself, which leaves it out of
    // the menus but still lets code trigger it.
    target = parent ? parent->addAction(QString::fromUtf8(caption))
                    : new QAction(QString::fromUtf8(caption), this);
    target->setObjectName(name);
    target->setCheckable(checkable);
    if (!parent) addAction(target);
  };
  auto submenu = [](QMenu*& target, QMenu* parent, const char* name, const char* caption) {
    target = parent->addMenu(QString::fromUtf8(caption));
    target->setObjectName(name);
    // Both the menu and its action carry the name: findChild<QMenu*> needs the first, and a search
    // among actions finds the second.
    target->menuAction()->setObjectName(name);
  };
  auto filterItem = [&](QMenu* parent, QAction*& target, const char* name, const char* caption,
                        int id) {
    item(parent, target, name, caption);
    // The number is captured by value, because the handler lives on long after this function and
    // its locals are gone.
    QObject::connect(target, &QAction::triggered, [id] { Filter(id); });
  };
  QMenuBar* bar = menuBar();
  // If there is no Undo menu, before stays null and insertMenu appends at the end of the bar.
  QMenu* undo = bar->findChild<QMenu*>("Undo1");
  QAction* before = undo ? undo->menuAction() : nullptr;

  // Effects.
  Effects1 = new QMenu("Effects", this);
  Effects1->setObjectName("Effects1");
  Effects1->menuAction()->setObjectName("Effects1");
  bar->insertMenu(before, Effects1);
  // The last argument is the filter number that ApplyFilter expects. The numbers have gaps (3, 15
  // and 17 are not offered here) and must not be renumbered to follow the menu order.
  filterItem(Effects1, BigEdge1, "BigEdge1", "Big Edge ", 0);
  filterItem(Effects1, Borderize1, "Borderize1", "Borderize", 1);
  filterItem(Effects1, Define1, "Define1", "Define  ", 2);
  filterItem(Effects1, EdgeDetect1, "EdgeDetect1", "Edge Detect", 4);
  filterItem(Effects1, Highlight1, "Highlight1", "Highlight", 5);
  filterItem(Effects1, NWLight1, "NWLight1", "NW Light", 6);
  submenu(OldStone2, Effects1, "OldStone2", "Old Stone");
  filterItem(OldStone2, N11, "N11", "1", 7);
  filterItem(OldStone2, N21, "N21", "2", 8);
  filterItem(OldStone2, N31, "N31", "3", 9);
  filterItem(Effects1, Outline1, "Outline1", "Outline", 10);
  filterItem(Effects1, Emboss1, "Emboss1", "Emboss", 11);
  submenu(Sharpen1, Effects1, "Sharpen1", "Sharpen");
  filterItem(Sharpen1, Normal1, "Normal1", "Normal...", 12);
  filterItem(Sharpen1, More1, "More1", "More...", 13);
  filterItem(Sharpen1, EvenMore1, "EvenMore1", "Even More", 14);
  filterItem(Effects1, Clarify1, "Clarify1", "Clarify", 16);
  submenu(MeduanFilter1, Effects1, "MeduanFilter1", "Median Filter");
  filterItem(MeduanFilter1, Individual1, "Individual1", "Individual", 18);
  filterItem(MeduanFilter1, Red1, "Red1", "Red", 19);
  filterItem(MeduanFilter1, Green1, "Green1", "Green", 20);
  filterItem(MeduanFilter1, Blue1, "Blue1", "Blue", 21);
  filterItem(MeduanFilter1, SumRGB1, "SumRGB1", "Sum RGB", 22);
  submenu(User1, Effects1, "User1", "Custom Filter");
  item(User1, Define2, "Define2", "Set Coefficients");
  QObject::connect(Define2, &QAction::triggered, [] {
    // The coefficient window is shown without blocking, so the user can change values and run
    // Execute in turn.
    if (!FormFilterTest) return;
    FormFilterTest->show();
    FormFilterTest->raise();
  });
  filterItem(User1, Execute1, "Execute1", "Execute", 28);
  item(Effects1, ProcessRGBSeperately1, "ProcessRGBSeperately1", "Process RGB Seperately", true);
  ProcessRGBSeperately1->setChecked(true);
  Effects1->addSeparator();
  submenu(Contrast1, Effects1, "Contrast1", "Contrast");
  item(Contrast1, ManualDefine1, "ManualDefine1", "Interactive");
  QObject::connect(ManualDefine1, &QAction::triggered, [this] { ManualDefine1Click(); });
  item(Contrast1, Contrast11, "Contrast11", "Automatic (Min/Max)");
  item(Contrast1, Contrast21, "Contrast21", "Automatic (Std Dev)");
  // Mode 0 is the min/max contrast and 1 the standard deviation one; RunBatchProcess uses the same
  // two numbers.
  QObject::connect(Contrast11, &QAction::triggered, [this] { AutoContrastClick(0); });
  QObject::connect(Contrast21, &QAction::triggered, [this] { AutoContrastClick(1); });
  // Its hidden twin in the pop-up menu.
  item(PopupMenu1, BrighrnessandContrast1, "BrighrnessandContrast1",
       "User Interactive Brighrness and Contrast");
  BrighrnessandContrast1->setVisible(false);
  QObject::connect(BrighrnessandContrast1, &QAction::triggered,
                   [this] { ManualDefine1->trigger(); });
  item(Effects1, ColorAdjust1, "ColorAdjust1", "Color Adjust");
  QObject::connect(ColorAdjust1, &QAction::triggered, [this] { ColorAdjust1Click(); });
  submenu(Flip1, Effects1, "Flip1", "Flip");
  item(Flip1, X1, "X1", "X");
  item(Flip1, Y1, "Y1", "Y");
  item(Flip1, XY1, "XY1", "XY");
  // The first flag swaps columns and the second rows, so X mirrors left and right, Y mirrors top
  // and bottom, and XY does both.
  QObject::connect(X1, &QAction::triggered, [this] { FlipClick(true, false); });
  QObject::connect(Y1, &QAction::triggered, [this] { FlipClick(false, true); });
  QObject::connect(XY1, &QAction::triggered, [this] { FlipClick(true, true); });
  item(Effects1, Invert1, "Invert1", "Invert Image");
  Invert1->setShortcut(QKeySequence("F5"));
  QObject::connect(Invert1, &QAction::triggered, [this] { Invert1Click(); });
  item(Effects1, Forcemono1, "Forcemono1", "Force mono");
  Forcemono1->setShortcut(QKeySequence("F6"));
  QObject::connect(Forcemono1, &QAction::triggered, [this] { Forcemono1Click(); });

  // Batch steps run on each new capture.
  PostProcess1 = new QMenu("Batch Process", this);
  PostProcess1->setObjectName("PostProcess1");
  PostProcess1->menuAction()->setObjectName("PostProcess1");
  PostProcess1->menuAction()->setCheckable(true);
  // Inserted before the same action as Effects, and after it in time, so the bar reads Effects,
  // Batch Process, Undo.
  bar->insertMenu(before, PostProcess1);
  QObject::connect(PostProcess1, &QMenu::aboutToShow, [this] {
    // Each opening of the menu turns its own check mark over. RunBatchProcess tests the single
    // items and not this mark.
    PostProcess1->menuAction()->setChecked(!PostProcess1->menuAction()->isChecked());
  });
  QMenu* contrast = PostProcess1->addMenu("Contrast");
  item(contrast, MinMax1, "MinMax1", "Min/Max", true);
  item(contrast, StdDev1, "StdDev1", "StdDev", true);
  QMenu* sharpen = PostProcess1->addMenu("Sharpen");
  item(sharpen, Normal2, "Normal2", "Normal...", true);
  item(sharpen, More2, "More2", "More...", true);
  item(sharpen, EvenMore2, "EvenMore2", "Even More...", true);
  item(PostProcess1, Clarify2, "Clarify2", "Clarify", true);
  item(PostProcess1, ColorAdjust2, "ColorAdjust2", "Color Adjust", true);
  item(PostProcess1, UserFilter1, "UserFilter1", "Custom Filter", true);
  // Checking one item of a group unchecks the others; every change is stored.
  auto exclusive = [this](std::initializer_list<QAction*> group) {
    // The list's own storage ends with the call, so each handler keeps a copy of the pointers.
    const std::vector<QAction*> items(group);
    for (QAction* a : items)
      QObject::connect(a, &QAction::triggered, [this, a, items](bool checked) {
        // Clicking a checked item clears it, so a group can have no choice at all, which an
        // exclusive QActionGroup would not allow.
        if (checked)
          for (QAction* other : items)
            if (other != a) other->setChecked(false);
        // Stored after the others are unchecked, so the mask shows the final state. The handlers
        // listen to triggered, which setChecked does not emit, so a click stores once and
        // LoadBatchTask stores nothing.
        StoreBatchTask();
      });
  };
  exclusive({MinMax1, StdDev1});
  exclusive({Normal2, More2, EvenMore2});
  // A group of one has nothing to uncheck; the call is needed only so that the change gets stored.
  exclusive({Clarify2});
  exclusive({ColorAdjust2});
  exclusive({UserFilter1});

  // Undo.
  if (undo) {
    if (Last1) Last1->setShortcut(QKeySequence("Ctrl+Z"));
    item(undo, All1, "All1", "All");
    All1->setShortcut(QKeySequence("Ctrl+Alt+Z"));
    // 29 takes back the last change and 30 goes back over all of them.
    QObject::connect(Last1, &QAction::triggered, [] { Filter(29); });
    QObject::connect(All1, &QAction::triggered, [] { Filter(30); });
  }

  // Marlo Ext (engineering level only).
  if (XFiles1) {
    item(XFiles1, KelvoPolate1, "KelvoPolate1", "Marlo Ext");
    QObject::connect(KelvoPolate1, &QAction::triggered, [] { Filter(23); });
    item(XFiles1, KelvoPolate3x31, "KelvoPolate3x31", "3x3");
    item(XFiles1, KelvoPolate4x41, "KelvoPolate4x41", "4x4");
    // Both items are hidden but still connected, so a trigger from code reaches filters 24 and 25.
    KelvoPolate3x31->setVisible(false);
    KelvoPolate4x41->setVisible(false);
    QObject::connect(KelvoPolate3x31, &QAction::triggered, [] { Filter(24); });
    QObject::connect(KelvoPolate4x41, &QAction::triggered, [] { Filter(25); });
    item(XFiles1, MarloExtSetup1, "MarloExtSetup1", "Marlo Ext Setup");
    QObject::connect(MarloExtSetup1, &QAction::triggered, [this] { MarloExtSetup1Click(); });
    submenu(KL1, XFiles1, "KL1", "KL");
    // One group spans the KL menu and its submenu, so choosing in either place unchecks the former
    // choice in the other.
    auto* options = new QActionGroup(this);
    auto option = [&](QMenu* parent, QAction*& target, const char* name, const char* caption,
                      int value, QAction* parentItem) {
      item(parent, target, name, caption, true);
      options->addAction(target);
      // All captures are copies, including the action pointer; a reference to this lambda's
      // parameters would dangle by the time of the click.
      QObject::connect(target, &QAction::triggered,
                       [this, target, value, parentItem] { MarloOptionClick(target, value, parentItem); });
    };
    option(KL1, Thegoodoldwayfullcositesampling1, "Thegoodoldwayfullcositesampling1",
           "The good old way (full co-site sampling)", 0, nullptr);
    // setChecked does not emit triggered, so marking this item leaves the stored MarloOption as it
    // is.
    Thegoodoldwayfullcositesampling1->setChecked(true);
    option(KL1, ThenewwaycositeG25calculateRandB1, "ThenewwaycositeG25calculateRandB1",
           "** The new way (co-site sample G, 25% calculate R and B, 4 neighbour avg)", 100,
           nullptr);
    option(KL1, ThenewwaycositesampleG25calculateRandB8neighbouravg1,
           "ThenewwaycositesampleG25calculateRandB8neighbouravg1",
           "* The new way (co-site sample G, 25% calculate R and B, 8 neighbour avg)", 101, nullptr);
    option(KL1, ThenewwaycositesampleG25calculateRandB16neighbouravg1,
           "ThenewwaycositesampleG25calculateRandB16neighbouravg1",
           "The new way (co-site sample G, 25% calculate R and B, 16 neighbour avg)", 102, nullptr);
    submenu(More, KL1, "More", "More Avg options...");
    More->menuAction()->setCheckable(true);
    const char* names[] = {"N12", "N22", "N32", "N42", "N52", "N62", "N71"};
    for (int i = 0; i < 7; ++i) {
      // With i = 2 the item is named N32, shows "3" and stores the value 3. The caption is copied
      // into a QString during the call, so the local string may end with the loop pass.
      const std::string caption = std::to_string(i + 1);
      option(More, MoreAvgItems[std::size_t(i)], names[i], caption.c_str(), i + 1,
             More->menuAction());
    }
    option(KL1, Fakecolor1, "Fakecolor1", "Fake color", 109, nullptr);
  }

  // The engineering test image (hidden, reached by programmatic clicks).
  item(nullptr, CreateTestImage1, "CreateTestImage1", "Create Test Image");
  // The action has no parent menu, so it runs only when something triggers it.
  QObject::connect(CreateTestImage1, &QAction::triggered, [] {
    if (FormFilterTest) FormFilterTest->BitBtnColorMedianImgCornerClick();
  });
}

void TFormSuperImage::LoadBatchTask() {
  // Each item has one bit: 0x112 checks StdDev (0x2), Normal (0x10) and Clarify (0x100) and clears
  // the rest. The bits must match those in StoreBatchTask, and a missing setting clears every
  // item.
  const int task = TFormRegistry::ReadIntegerDef("BatchProcessTask", 0);
  MinMax1->setChecked(task & 0x1);
  StdDev1->setChecked(task & 0x2);
  Normal2->setChecked(task & 0x10);
  More2->setChecked(task & 0x20);
  EvenMore2->setChecked(task & 0x40);
  Clarify2->setChecked(task & 0x100);
  UserFilter1->setChecked(task & 0x200);
  ColorAdjust2->setChecked(task & 0x400);
}

void TFormSuperImage::StoreBatchTask() {
  // The mask is built from zero out of the check marks, so any bit without an item here is lost at
  // the next store.
  int task = 0;
  if (MinMax1->isChecked()) task |= 0x1;
  if (StdDev1->isChecked()) task |= 0x2;
  if (Normal2->isChecked()) task |= 0x10;
  if (More2->isChecked()) task |= 0x20;
  if (EvenMore2->isChecked()) task |= 0x40;
  if (Clarify2->isChecked()) task |= 0x100;
  if (UserFilter1->isChecked()) task |= 0x200;
  if (ColorAdjust2->isChecked()) task |= 0x400;
  TFormRegistry::WriteInteger("BatchProcessTask", task);
}

void TFormSuperImage::RunBatchProcess() {
  // Contrast comes first, then sharpening, clarifying and colour, each step working on the result
  // of the one before. The text is cleared again at the end, also when there is no filter window.
  StatusBarSuperImage->SetPanelText(1, "Batch Process");
  if (FormFilterTest) {
    if (MinMax1->isChecked()) {
      LogLine("Post: Contrast Min/Max");
      FormFilterTest->AutoContrast(0);
    }
    if (StdDev1->isChecked()) {
      LogLine("Post: Contrast StdDev");
      FormFilterTest->AutoContrast(1);
    }
    if (Normal2->isChecked()) {
      LogLine("Post: Sharpen Normal...");
      // The sharpening and clarify steps use the same filter numbers as the Effects menu, 12 to 14
      // and 16, so both give the same filter.
      FormFilterTest->ApplyFilter(12);
    }
    if (More2->isChecked()) {
      LogLine("Post: Sharpen More...");
      FormFilterTest->ApplyFilter(13);
    }
    if (EvenMore2->isChecked()) {
      LogLine("Post: Sharpen Even More...");
      FormFilterTest->ApplyFilter(14);
    }
    if (Clarify2->isChecked()) {
      LogLine("Post: Clarify");
      FormFilterTest->ApplyFilter(16);
    }
    if (ColorAdjust2->isChecked()) {
      LogLine("Post: Color Adjust");
      // Colour correction changes the image outside the filter engine, so the undo copy is asked
      // for first, and a refusal skips the step.
      if (FormFilterTest->ApplyFilter(17) && FormColorCorrection)
        FormColorCorrection->ApplyToStillImage();
    }
  }
  StatusBarSuperImage->SetPanelText(1, "");
}

void TFormSuperImage::AutoContrastClick(int mode) {
  if (!FormFilterTest) return;
  // The contrast is changed only if the undo copy was taken, so the user can go back.
  if (FormFilterTest->ApplyFilter(17)) FormFilterTest->AutoContrast(mode);
}

void TFormSuperImage::ManualDefine1Click() {
  if (!FormBrightnessAndContrast) return;
  // Start has to come before the modal call, which does not return until the window is closed.
  FormBrightnessAndContrast->Start();
  FormBrightnessAndContrast->ShowModal();
}

void TFormSuperImage::ColorAdjust1Click() {
  if (!FormColorCorrection) return;
  FormColorCorrection->Start();
  FormColorCorrection->ShowModal();
}

// The undo copy is taken first, as for every other change of the image.
void TFormSuperImage::FlipClick(bool columns, bool rows) {
  // The buffer is tested first, so no undo step is used up when there is no image.
  if (!HighResImageBuffer || !TakeUndoCopy()) return;
  // 24 bits give 3 bytes; the flips move whole pixels of this size so that the colour order inside
  // a pixel is kept.
  const int bytes = HighResImageBitCount / 8;
  if (columns) FlipColumnsInPlace(HighResImageBuffer, HighResViewWidth, HighResViewHeight, bytes);
  if (rows) FlipRowsInPlace(HighResImageBuffer, HighResViewWidth, HighResViewHeight, bytes);
  // The view is brought up to date from the changed buffer before it is painted.
  UpdateView();
  Redraw();
}

void TFormSuperImage::Invert1Click() {
  if (!HighResImageBuffer || !TakeUndoCopy()) return;
  // The length is in bytes, three for each pixel, so 1000 by 800 gives 2400000. Negative sizes are
  // raised to 0 first, as they would turn into huge unsigned numbers, and the conversion comes
  // before the product so that it cannot overflow an int.
  filterkernels::InvertImage(
      HighResImageBuffer,
      std::size_t(std::max(HighResViewWidth, 0)) * std::size_t(std::max(HighResViewHeight, 0)) * 3);
  UpdateView();
  Redraw();
}

void TFormSuperImage::Forcemono1Click() {
  if (!HighResImageBuffer || !TakeUndoCopy()) return;
  // ConvertToGrey takes no undo copy and tests no pointer itself; the line above does both for it.
  ConvertToGrey();
  UpdateView();
  Redraw();
}

void TFormSuperImage::MarloExtSetup1Click() {
  if (FormMarloExt) FormMarloExt->Show();
}

void TFormSuperImage::MarloOptionClick(QAction* item, int value, QAction* parentItem) {
  item->setChecked(true);
  // An option from the submenu also marks the submenu's own entry, so the choice shows while the
  // submenu is closed.
  if (parentItem) parentItem->setChecked(true);
  TFormRegistry::WriteInteger("MarloOption", value);
}

void TFormSuperImage::MarloImage1Click() {
  // This goes through the menu action, which exists only if an Undo menu was found when the menus
  // were built.
  if (All1) All1->trigger();
}

void TFormSuperImage::ShowMarloClassification(int x, int y) {
  if (FormFilterTest) FormFilterTest->PixelClass(x, y, true);
}

float TFormSuperImage::ParseFloatSetting(std::string_view text, float def) {
  float value = 0;
  // Text such as "nan" or "inf" could pass as a number, so the result must also be finite;
  // otherwise the caller's default is used.
  if (!ParseSettingFloat(text, LocaleDecimalSeparator(), value) || !std::isfinite(value))
    return def;
  return value;
}
