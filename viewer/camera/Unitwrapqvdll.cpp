/*
 * Offers a window of buttons that call single functions of the "qv" library and write the answers
 * to a memo. Each action loads the library through Load, looks up its function by name and frees
 * the library when its Loaded object goes out of scope, so no handle is kept between clicks. A
 * missing library or function ends the query or leaves preset results in place. The low-to-high
 * test also writes its image to a file, and the mode test first reads the camera's EEPROM.
 */
#include "viewer/camera/Unitwrapqvdll.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>
#include <vector>

#include "platform/win/Library.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Uniteeprom.h"

TWrapQvDLL* WrapQvDLL = nullptr;

namespace {

extern "C" {
using FnInit = void (*)(ULONG, ULONG);
using FnMask = ULONG (*)();
using FnSupported = ULONG (*)(ULONG);
using FnSetMode = BOOL (*)(ULONG, void*, BOOL*);
using FnLow2High = void (*)(QvLow2HighRecord*);

// The build's progress callback: always asks to go on.
BOOL HighResContinueCallback(ULONG /*stage*/, ULONG /*percent*/) {
  return TRUE_;
}
}

// The codes tried by the support query. Keep them in step with QvCaptureCodeName, which returns an
// empty text for a code it does not know, and that would show as a blank line.
constexpr ULONG kCodes[] = {1, 2, 4, 8, 33, 34, 35, 36, 37, 38, 39, 65, 66, 67, 68, 69, 70, 71};

// Pads with zeros up to the given number of digits and does not shorten longer values: 0x1F with 4
// digits gives "001F".
std::string HexAtLeast(unsigned long value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*lX", digits, value);
  return text;
}

// Frees the library when the action ends.
struct Loaded {
  // Owned by this object. A copy would free the same module twice, so keep it as a local variable,
  // and do not use a pointer from Find after it is gone.
  HMODULE module;
  ~Loaded() {
    if (module) FreeLibrary(module);
  }
  template <typename Fn>
  Fn Find(const char* name) const {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
  }
};

}  // namespace

std::string QvCaptureCodeName(ULONG code) {
  switch (code) {
    case 1:
      return "QV_LOW2HIGH_X2";
    case 2:
      return "QV_LOW2HIGH_X4";
    case 4:
      return "QV_LOW2HIGH_X6";
    case 8:
      return "QV_LOW2HIGH_X8";
    case 33:
      return "QV_LOW2HIGH_IMG2A";
    case 34:
      return "QV_LOW2HIGH_IMG3A";
    case 35:
      return "QV_LOW2HIGH_IMG4A";
    case 36:
      return "QV_LOW2HIGH_IMG5A";
    case 37:
      return "QV_LOW2HIGH_IMG6A";
    case 38:
      return "QV_LOW2HIGH_IMG8A";
    case 39:
      return "QV_LOW2HIGH_IMG16A";
    case 65:
      return "QV_LOW2HIGH_IMG2B";
    case 66:
      return "QV_LOW2HIGH_IMG3B";
    case 67:
      return "QV_LOW2HIGH_IMG4B";
    case 68:
      return "QV_LOW2HIGH_IMG5B";
    case 69:
      return "QV_LOW2HIGH_IMG6B";
    case 70:
      return "QV_LOW2HIGH_IMG8B";
    case 71:
      return "QV_LOW2HIGH_IMG9B";
    default:
      return "";
  }
}

TWrapQvDLL::TWrapQvDLL(QWidget* parent) : QWidget(parent) {
  setObjectName("WrapQvDLL");
  setWindowTitle("WrapQvDLL");
  setWindowFlags(Qt::Window);
  auto* grid = new QGridLayout(this);
  // Stores the new button in the member passed by reference; the grid and the connections below
  // rely on these members being set.
  auto button = [this](QPushButton*& target, const char* name, const char* caption) {
    target = new QPushButton(caption, this);
    target->setObjectName(name);
  };
  button(BitBtnInit, "BitBtnInit", "qv_Init()");
  button(BitBtnSupported, "BitBtnSupported", "qv_GetSupportedFunctions()");
  button(BitBtnVersion, "BitBtnVersion", "qv_GetVersion()");
  button(BitBtnKelvoPolate, "BitBtnKelvoPolate", "qv_Low2High()");
  button(BitBtnSetMode, "BitBtnSetMode", "qv_SetMode()");
  button(BitBtnIsThisFunctionSupported, "BitBtnIsThisFunctionSupported",
         "BitBtnIsThisFunctionSupported");
  auto check = [this](QCheckBox*& target, const char* name, const char* caption) {
    target = new QCheckBox(caption, this);
    target->setObjectName(name);
  };
  check(CheckBoxDebugPrint, "CheckBoxDebugPrint", "Debug Print");
  check(CheckBoxInitDebug, "CheckBoxInitDebug", "Init Debug");
  check(CheckBoxx2x4, "CheckBoxx2x4", "x2/x4");
  check(CheckBoxSaveTmpImages, "CheckBoxSaveTmpImages", "Save Tmp Images");
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  Memo1 = new TMemo(this);
  Memo1->setObjectName("Memo1");
  Memo1->setStyleSheet("background-color: #ffffe1;");
  Memo1->OnDblClick = [this] { Memo1DblClick(); };
  // The six buttons take rows 0 to 5 of the first column, so the progress bar starts at row 6.
  // Another button would mean moving the bar and the memo down.
  int row = 0;
  for (QPushButton* b : {BitBtnInit, BitBtnSupported, BitBtnVersion, BitBtnKelvoPolate,
                         BitBtnSetMode, BitBtnIsThisFunctionSupported})
    grid->addWidget(b, row++, 0);
  row = 0;
  for (QCheckBox* c : {CheckBoxDebugPrint, CheckBoxInitDebug, CheckBoxx2x4, CheckBoxSaveTmpImages})
    grid->addWidget(c, row++, 1);
  grid->addWidget(ProgressBar1, 6, 0, 1, 2);
  grid->addWidget(Memo1, 7, 0, 1, 2);

  QObject::connect(BitBtnInit, &QPushButton::clicked, [this] { BitBtnInitClick(); });
  QObject::connect(BitBtnSupported, &QPushButton::clicked, [this] { BitBtnSupportedClick(); });
  QObject::connect(BitBtnVersion, &QPushButton::clicked, [this] { BitBtnVersionClick(); });
  QObject::connect(BitBtnKelvoPolate, &QPushButton::clicked, [this] { BitBtnKelvoPolateClick(); });
  QObject::connect(BitBtnSetMode, &QPushButton::clicked, [this] { BitBtnSetModeClick(); });
  QObject::connect(BitBtnIsThisFunctionSupported, &QPushButton::clicked,
                   [this] { BitBtnIsThisFunctionSupportedClick(); });
  QObject::connect(CheckBoxSaveTmpImages, &QCheckBox::clicked,
                   [this] { CheckBoxSaveTmpImagesClick(); });
  FormCreate();
}

void TWrapQvDLL::FormCreate() {
  Memo1->Clear();
}

void TWrapQvDLL::Memo1DblClick() {
  Memo1->Clear();
}

// The caller takes over the handle and must free it, which the actions here do by wrapping it in
// Loaded. The result is null if the library cannot be loaded.
HMODULE TWrapQvDLL::Load() {
  HMODULE module = LoadLibraryA("qv");
  if (module && CheckBoxDebugPrint->isChecked()) Memo1->Add("DLL: qv loaded......");
  return module;
}

// False means that the library or the function is missing, and version is then left untouched. A
// null version is allowed and only tests whether the function exists.
bool TWrapQvDLL::GetVersion(ULONG* version) {
  const Loaded qv{Load()};
  if (!qv.module) return false;
  auto fn = qv.Find<FnMask>("_qv_GetVersion");
  if (!fn) return false;
  if (version) *version = fn();
  return true;
}

void TWrapQvDLL::BitBtnInitClick() {
  const Loaded qv{Load()};
  if (!qv.module) return;
  // A ticked box passes 0, an empty one 0x10000, and the same value goes into both arguments.
  const ULONG value = CheckBoxInitDebug->isChecked() ? 0 : 0x10000;
  if (auto fn = qv.Find<FnInit>("_qv_Init")) fn(value, value);
}

void TWrapQvDLL::BitBtnSupportedClick() {
  const Loaded qv{Load()};
  if (!qv.module) return;
  if (auto fn = qv.Find<FnMask>("_qv_GetSupportedFunctions"))
    Memo1->Add("  Supported : 0x" + HexAtLeast(fn(), 4));
}

void TWrapQvDLL::BitBtnVersionClick() {
  ULONG version = 0;
  if (GetVersion(&version)) Memo1->Add("DLL: Version is 0x" + HexAtLeast(version, 4));
}

void TWrapQvDLL::BitBtnKelvoPolateClick() {
  // Room for 2560 x 2048 pixels of three bytes, 15,728,640 in total. The zeros matter: if the
  // library or the function is missing, the file is still written and shows a black image.
  std::vector<BYTE> output(std::size_t(2560) * 2048 * 3, 0);
  QvCallbackBlock callbacks;
  callbacks.callback = HighResContinueCallback;
  QvImageBlock image;
  image.output = output.data();
  QvLow2HighRecord record;
  // The record holds pointers to local objects, which must stay alive until the call below
  // returns.
  record.callbacks = &callbacks;
  record.image = &image;
  {
    // The inner block frees the library before the file is written; the output belongs to the
    // vector and outlives it.
    const Loaded qv{Load()};
    if (qv.module)
      if (auto fn = qv.Find<FnLow2High>("_qv_Low2High")) fn(&record);
  }
  // Row 0 of the buffer is the file's bottom row.
  if (FormMain) FormMain->WriteBitmapFile(24, "dlltest.bmp", output.data(), 2560, 2048);
}

void TWrapQvDLL::BitBtnSetModeClick() {
  const ULONG factor = CheckBoxx2x4->isChecked() ? 2 : 4;
  // The upload comes before the library call, so that the block handed over holds what the camera
  // has now.
  if (FormEEPROM) {
    FormEEPROM->UploadFromCamera();
    Memo1->Add("EEPROM upload complete ....");
    FormEEPROM->ShowTables();
  }
  const Loaded qv{Load()};
  if (!qv.module) return;
  // Both results are preset, so a library without the function is reported as false and false.
  BOOL downloadNeeded = FALSE_;
  BOOL result = FALSE_;
  // Without the EEPROM window a null block is passed, and the memo shows its address as zeros.
  void* block = FormEEPROM ? FormEEPROM->EepromImage.data() : nullptr;
  if (auto fn = qv.Find<FnSetMode>("_qv_SetMode")) result = fn(factor, block, &downloadNeeded);
  // Written even if the function was not found, so this line alone does not prove that the call
  // took place.
  Memo1->Add("qv_SetMode(" + std::to_string(factor) + ", 0x" +
             HexAtLeast(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)), 8) +
             ", BOOL*)");
  Memo1->Add(result ? "  return = true" : "  return = false");
  Memo1->Add(downloadNeeded ? "  DownloadNeeded = true" : "  DownloadNeeded = false");
}

void TWrapQvDLL::BitBtnIsThisFunctionSupportedClick() {
  const Loaded qv{Load()};
  if (!qv.module) return;
  auto fn = qv.Find<FnSupported>("_qv_IsSupportedFunction");
  if (!fn) return;
  // Lists only the codes for which the library gives a non-zero answer; if there are none, the
  // memo stays as it was.
  for (ULONG code : kCodes)
    if (fn(code)) Memo1->Add(QvCaptureCodeName(code));
}

void TWrapQvDLL::CheckBoxSaveTmpImagesClick() {
  TFormRegistry::WriteInteger("SaveTmpImages", CheckBoxSaveTmpImages->isChecked() ? 1 : 0);
}
