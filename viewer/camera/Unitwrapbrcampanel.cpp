// The camera binding's window as an engineering panel: the device library's
// file name, the "API >>" queries and the direct high-resolution test build.
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <cstdio>
#include <vector>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

namespace {
extern "C" {
using FnEnumRates = ULONG (*)(QvcamHandle, ULONG, float*);
using FnReadVpd = BOOL (*)(QvcamHandle, void*, ULONG*, ULONG);
using FnBuild = BOOL (*)(QvcamHandle, const QvcamFrameFormat*, BYTE*, ULONG);
}

// Two digits are the minimum, not the limit: 5 becomes "05" and 0x1A3 stays "1A3".
std::string HexAtLeast2(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02lX", static_cast<unsigned long>(value));
  return text;
}
}  // namespace

// Adds to a window that is already set up: Memo1 must exist, and the layout must be a QBoxLayout,
// because the cast below is not checked.
void TWrapBrcam::BuildEngineeringPanel() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  QMenu* api = MainMenu1->addMenu("API >>");
  // Takes the member pointer by reference, so the action ends up in the window's own field. The
  // connections further down use these fields and must come after the calls.
  auto item = [api](QAction*& target, const char* name, const char* caption) {
    target = api->addAction(caption);
    target->setObjectName(name);
  };
  item(EnumerateCameras1, "EnumerateCameras1", "Number of Cameras");
  item(CameraId1, "CameraId1", "Camera Id");
  item(EnumAvaliableFramerates1, "EnumAvaliableFramerates1", "EnumAvaliableFramerates");
  item(ReadBadPixMaps1, "ReadBadPixMaps1", "ReadBadPixMaps");
  layout()->setMenuBar(MainMenu1);

  auto* row = new QHBoxLayout;
  LabelUseDll = new QLabel("API DLL:", this);
  LabelUseDll->setObjectName("LabelUseDll");
  EditBrcalApiDLL = new QLineEdit(this);
  EditBrcalApiDLL->setObjectName("EditBrcalApiDLL");
  Button1 = new QPushButton("heresy(T)", this);
  Button1->setObjectName("Button1");
  row->addWidget(LabelUseDll);
  row->addWidget(EditBrcalApiDLL, 1);
  row->addWidget(Button1);
  static_cast<QBoxLayout*>(layout())->insertLayout(0, row);
  Memo1->setStyleSheet("background-color: #ffffe1;");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->OnDblClick = [this] { Memo1DblClick(); };

  QObject::connect(EditBrcalApiDLL, &QLineEdit::textChanged, [this] { EditBrcalApiDLLChange(); });
  QObject::connect(Button1, &QPushButton::clicked, [this] { Button1Click(); });
  QObject::connect(EnumerateCameras1, &QAction::triggered, [this] { EnumerateCameras1Click(); });
  QObject::connect(CameraId1, &QAction::triggered, [this] { CameraId1Click(); });
  QObject::connect(EnumAvaliableFramerates1, &QAction::triggered,
                   [this] { EnumAvaliableFramerates1Click(); });
  QObject::connect(ReadBadPixMaps1, &QAction::triggered, [this] { ReadBadPixMaps1Click(); });
}

// Runs on each change of the text, typed or set by code, so half-typed names are stored as well.
void TWrapBrcam::EditBrcalApiDLLChange() {
  TFormRegistry::WriteString("BrCamAPI", EditBrcalApiDLL->text().toStdString());
}

void TWrapBrcam::Memo1DblClick() {
  Memo1->Clear();
}

void TWrapBrcam::EnumerateCameras1Click() {
  MemoAdd(std::to_string(NumCameras()) + " camera detected...");
}

void TWrapBrcam::CameraId1Click() {
  // The camera in use is closed before camera 1 is opened for the query.
  if (CurrentCameraHandle) CameraClose(CurrentCameraHandle);
  const QvcamHandle camera = CameraOpen(1);
  if (!camera) return;
  ULONG id = 0;
  if (GetCameraId(camera, &id)) MemoAdd("Camera Id is 0x" + HexAtLeast2(id));
}

void TWrapBrcam::EnumAvaliableFramerates1Click() {
  if (!CurrentCameraHandle || !LoadCameraLibrary()) return;
  // The length must match the 4 passed below, which tells the library how many rates it may write.
  float rates[4] = {};
  if (auto fn = reinterpret_cast<FnEnumRates>(
          GetLibraryFunction(CameraLibraryModule, "QvcamEnumAvailableFrameRates")))
    fn(CurrentCameraHandle, 4, rates);
}

void TWrapBrcam::ReadBadPixMaps1Click() {
  // A handle of 0 selects the current camera, through the replacement in ReadVpdSection.
  ReadBadPixelMaps(0);
}

bool TWrapBrcam::ReadVpdSection(QvcamHandle handle, void* buffer, ULONG* size, ULONG section) {
  handle = handle ? handle : CurrentCameraHandle;
  if (!LoadCameraLibrary()) return false;
  // The name carries the 32-bit stdcall decoration: @16 is the size of the arguments, four of four
  // bytes each. A change to the parameters of FnReadVpd would no longer match it.
  auto fn = reinterpret_cast<FnReadVpd>(
      GetLibraryFunction(CameraLibraryModule, "_BrInternalReadVpdSection@16"));
  return fn && fn(handle, buffer, size, section) != 0;
}

void TWrapBrcam::ReadBadPixelMaps(QvcamHandle handle) {
  // Section 2 is reported as the hardware map and section 1 as the software map. Each is read in
  // two steps: a call without a buffer asks for the size, and a second call fetches the data.
  for (const ULONG section : {2ul, 1ul}) {
    ULONG size = 0;
    std::vector<BYTE> map;
    if (ReadVpdSection(handle, nullptr, &size, section) && size != 0) {
      map.resize(size & ~1ul);
      if (!ReadVpdSection(handle, map.data(), &size, section)) map.clear();
    }
    // The size read, 0 when a read failed.
    const ULONG shown = map.empty() ? 0 : size;
    MemoAdd(std::string(section == 2 ? "hwBadPixMapSize = " : "swBadPixMapSize = ") +
            std::to_string(shown));
    // An entry takes four bytes, and an incomplete one at the end is left out: 10 bytes give two
    // entries. Both limits are needed, as the second read may change the size.
    for (std::size_t i = 0; i + 4 <= map.size() && i + 4 <= shown; i += 4) {
      // Each number is stored low byte first, and the second one is printed in front: the bytes 5,
      // 0, 10, 0 in the first entry appear as "0 -> (10,5)".
      const unsigned first = map[i] | map[i + 1] << 8;
      const unsigned second = map[i + 2] | map[i + 3] << 8;
      MemoAdd(std::to_string(i / 4) + " -> (" + std::to_string(second) + "," +
              std::to_string(first) + ")");
    }
  }
}

void TWrapBrcam::Button1Click() {
  TestHighResBuild();
}

void TWrapBrcam::TestHighResBuild() {
  if (!LoadCameraLibrary()) return;
  auto build = reinterpret_cast<FnBuild>(
      GetLibraryFunction(CameraLibraryModule, "QvcamBuildHighResImage"));
  if (!build || !HighResImageBuffer) return;
  QvcamFrameFormat window;
  // The full sensor is enlarged twice each way, which gives the 2560 x 2048 image saved below. Its
  // 15,728,640 bytes go into the shared image buffer and replace the still held there.
  window.width = 1280;
  window.height = 1024;
  if (!build(CurrentCameraHandle, &window, HighResImageBuffer, 2)) return;
  if (!SaveImage(2560, 2048, 2, HighResImageBuffer, "rugbyheresy.bmp")) GetLastError();
}
