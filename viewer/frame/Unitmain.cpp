// TFormMain: creation, image buffers, settings load, shutdown and window services.
#include "viewer/frame/Unitmain.h"

#include <unistd.h>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QWindowStateChangeEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "common/TwainMailbox.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/Paths.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitstreamformat.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitcpuloadthread.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitworkerthread.h"
#include "viewer/frame/ViewerMenus.h"

// ---- Module state --------------------------------------------------------------------------

BYTE* RawPreviewBuffer = nullptr;
// Allocated zeroed in FormCreate and kept for the rest of the process; ReleaseLargeBuffers does
// not free it.
BYTE* RenderRawBuffer = nullptr;
int RenderRawWidth = 0;
int RenderRawHeight = 0;
alignas(64) BYTE PreviewRgbBuffer[PreviewRgbBufferSize] = {};
// This buffer and the next two stay null until AllocateLargeBuffers runs. They come from
// AllocateImageBuffer and go back through ReleaseImageBuffer.
BYTE* FrameAverageBuffer = nullptr;
BYTE* HighResImageBuffer = nullptr;
BYTE* CorrectionTable = nullptr;

// Gives null when the block cannot be allocated or locked; in the second case the block is freed
// first, so nothing leaks. On success the block stays locked while it is in use, and
// DefaultReleaseImageBuffer unlocks it. With zeroed false the contents are undefined until
// written.
BYTE* DefaultAllocateImageBuffer(std::size_t bytes, bool zeroed) {
  // A zeroed block comes as fresh pages, touched only when used.
  HGLOBAL block = GlobalAlloc(zeroed ? GPTR : GMEM_FIXED, bytes);
  if (!block) return nullptr;
  void* data = GlobalLock(block);
  if (!data) {
    GlobalFree(block);
    return nullptr;
  }
  return static_cast<BYTE*>(data);
}

// A replaceable function. Whoever replaces it has to replace ReleaseImageBuffer to match, since
// ReleaseLargeBuffers passes that function the pointers obtained here.
ImageBufferAllocator AllocateImageBuffer = DefaultAllocateImageBuffer;

// Finds the block from its data pointer, so callers need not keep the handle. A pointer for which
// no handle is found is left alone.
void DefaultReleaseImageBuffer(BYTE* data) {
  if (HGLOBAL block = GlobalHandle(data)) {
    GlobalUnlock(block);
    GlobalFree(block);
  }
}

ImageBufferRelease ReleaseImageBuffer = DefaultReleaseImageBuffer;

// Setting the pointers to null makes a repeated call harmless and lets AllocateLargeBuffers
// allocate again. No thread may still be using the buffers.
void ReleaseLargeBuffers() {
  for (BYTE** buffer : {&FrameAverageBuffer, &HighResImageBuffer, &CorrectionTable}) {
    if (*buffer) ReleaseImageBuffer(*buffer);
    *buffer = nullptr;
  }
}

bool ShowBanner = true;
std::optional<std::string> InstallDir;
std::string CameraModelText;
bool StartupComplete = false;
// Filled in FormCreate with the index modulo 256, so the ramp from 0 to 255 repeats four times:
// entry 255 holds 255, entry 256 holds 0 and entry 1023 holds 255.
std::array<BYTE, 1024> FrameAverageLut{};
int ImageWidth = 640;
int ImageHeight = 480;
int CameraModelId = 0;
bool MonoCamera = false;
bool AutoExposureSupported = true;
int RunCount = 0;
int StreamMode = 0;
int LightFrequency = 50;
int CameraCorrectionMatrix = -1;
int StreamingCallbackId = -1;
// Another name for the flag inside LiveFrame, not a copy: a store through either one is seen
// through both.
std::atomic<bool>& FrameProcessingPaused = LiveFrame.FrameProcessingPaused;
bool ApplicationTerminateRequested = false;
bool ApplicationClosing = false;

// The three thread objects are created by StartThreads and deleted by StopThreads; null means not
// running.
CpuLoadThread* CpuLoadThreadInstance = nullptr;
WorkerThread* WorkerThreadInstance = nullptr;
PreviewThread* PreviewThreadInstance = nullptr;

TFormMain* FormMain = nullptr;

namespace {

constexpr const char* kWebSiteCaption = "www.quenfor.com";
constexpr int kDesignWidth = 999;
constexpr int kDesignHeight = 618;
constexpr int kDesignLeft = 563;
constexpr int kDesignTop = 102;

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // cast to unsigned char.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// ---- Helpers of the unit -------------------------------------------------------------------

bool CommandLineHasBanner(int argc, const char* const* argv) {
  // Compares whole arguments without regard to case: "-BANNER" counts, "-banner=1" does not. Null
  // entries are skipped.
  for (int i = 0; i < argc; ++i)
    if (argv[i] && Lower(argv[i]) == "-banner") return true;
  return false;
}

// "-minimized" decides at once, while "-noactivate" is merely noted and the scan goes on. So
// "-noactivate -minimized" gives MinimizedNoActivate in either order. Entry 0, the program's name,
// is left out.
TStartShow CommandLineStartShow(int argc, const char* const* argv) {
  TStartShow show = TStartShow::Normal;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? Lower(argv[i]) : std::string();
    if (arg == "-minimized") return TStartShow::MinimizedNoActivate;
    if (arg == "-noactivate") show = TStartShow::NoActivate;
  }
  return show;
}

std::string ReadWorkingDirectory() {
  std::string path(4096, '\0');
  // A path that does not fit the buffer makes getcwd fail, and the result is then empty.
  if (!::getcwd(path.data(), path.size())) return {};
  // Cuts the buffer back to the text before its terminating zero; without this the string would
  // keep its full 4096 characters.
  path.resize(std::strlen(path.c_str()));
  if (path.size() > WorkingDirectoryMax) path.resize(WorkingDirectoryMax);
  return path;
}

std::string IntToText(int value) {
  return std::to_string(value);
}

// The environment variable wins over the installed location. Set but empty, it counts as absent.
// The folder is not checked for existence here.
std::optional<std::string> ReadInstallDir() {
  if (const char* dir = std::getenv("QVXDIR"); dir && *dir) return std::string(dir);
  std::string folder = platform::win::installationFolder();
  if (folder.empty()) return std::nullopt;
  return folder;
}

// Takes a plain file name; a slash, "." or ".." is refused so that the result stays directly in
// the installation folder or its data folder. An empty result means refused, no folder known or no
// such file.
std::string InstallationDataFile(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return {};
  // InstallDir is empty until FormCreate sets it, so an earlier caller gets the folder looked up
  // on the spot.
  const std::optional<std::string> folder = InstallDir ? InstallDir : ReadInstallDir();
  if (!folder) return {};
  // The error_code form of is_regular_file does not throw: a path that cannot be examined counts
  // as not found and the next one is tried. A file in the folder itself takes precedence over one
  // in its data folder.
  std::error_code error;
  for (const std::string& path : {*folder + "/" + std::string(name),
                                  *folder + "/data/" + std::string(name)})
    if (std::filesystem::is_regular_file(path, error)) return path;
  return {};
}

// ---- Form ----------------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("FormMain");
  setWindowTitle("QvxView");
  setMinimumSize(100, 100);
  resize(kDesignWidth, kDesignHeight);
  move(kDesignLeft, kDesignTop);

  // The panel has to exist before BuildMenus, which hands it the pop-up menu at its end.
  PanelPreview = new TPanelPreview(this);
  setCentralWidget(PanelPreview);
  // Comes before the other builders because it creates menus that they fill, such as
  // HighResolutionImage1 for BuildCaptureMenus.
  BuildMenus();
  BuildToolBar();
  BuildCaptureMenus();
  BuildSnapshotMenus();
  BuildStatusBar();
  BuildSmallWindowItems();
  BuildStageItems();
  BuildCalibrationMenus();
  BuildTwainItems();
  BuildCameraWindowItems();
  BuildOpticsControls();
  BuildExposureToolControls();
  BuildWhiteBalanceToolControls();
  BuildPropertyToolControls();
  BuildCorrectionMenus();
  BuildCommandMenus();
  BuildZoomMenus();
  BuildButtonBarMenus();
  AddMainMenuShortcuts();

  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setToolTip("Zenthe X");
  TrayIcon1->setIcon(QIcon(ImageList1(1)));
  ConnectTrayIcon();

  TimerWhenEverythingRuns = new QTimer(this);
  TimerWhenEverythingRuns->setObjectName("TimerWhenEverythingRuns");
  TimerWhenEverythingRuns->setInterval(300);
  QObject::connect(TimerWhenEverythingRuns, &QTimer::timeout,
                   [this] { TimerWhenEverythingRunsTimer(); });
  // A Qt timer fires from a running event loop, so starting it here does not run the handler
  // inside the constructor.
  TimerWhenEverythingRuns->start();

  // Prepared but not started here, as is TimerDisableCaptureWhileChanfeImageSize below; the other
  // timers of this constructor start at once.
  TimerTWAIN = new QTimer(this);
  TimerTWAIN->setObjectName("TimerTWAIN");
  TimerTWAIN->setInterval(250);
  QObject::connect(TimerTWAIN, &QTimer::timeout, [this] { TimerTWAINTimer(); });

  TimerPositionStready = new QTimer(this);
  TimerPositionStready->setObjectName("TimerPositionStready");
  TimerPositionStready->setInterval(100);
  QObject::connect(TimerPositionStready, &QTimer::timeout, [this] { TimerPositionStreadyTimer(); });
  TimerPositionStready->start();
  TimerReadParamaters = new QTimer(this);
  TimerReadParamaters->setObjectName("TimerReadParamaters");
  TimerReadParamaters->setInterval(1000);
  QObject::connect(TimerReadParamaters, &QTimer::timeout, [this] { TimerReadParamatersTimer(); });
  TimerReadParamaters->start();
  TimerDisableCaptureWhileChanfeImageSize = new QTimer(this);
  TimerDisableCaptureWhileChanfeImageSize->setObjectName("TimerDisableCaptureWhileChanfeImageSize");
  TimerDisableCaptureWhileChanfeImageSize->setInterval(3000);
  QObject::connect(TimerDisableCaptureWhileChanfeImageSize, &QTimer::timeout,
                   [this] { TimerDisableCaptureWhileChanfeImageSizeTimer(); });
}

// Covers a window deleted without DestroyViewerForms. After an earlier StopThreads the instance
// pointers are null and it returns without waiting.
TFormMain::~TFormMain() {
  StopThreads();
}

// Draws the 16 by 16 pictures in code instead of loading them. An index without a case, such as 2,
// gives a fully transparent picture rather than a null one.
QPixmap TFormMain::ImageList1(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:  // no camera: grey camera, red cross
    case 1:  // camera on: green camera
      // Both camera pictures share the drawing and differ in the body colour; index 0 gets the red
      // cross on top afterwards.
      p.setBrush(index == 1 ? QColor(40, 160, 60) : QColor(140, 140, 140));
      p.setPen(Qt::black);
      p.drawRoundedRect(1, 4, 14, 10, 2, 2);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(8, 9), 3, 3);
      if (index == 0) {
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(2, 2, 14, 14);
        p.drawLine(14, 2, 2, 14);
      }
      break;
    case 3:  // zoom
      p.setPen(QPen(Qt::black, 2));
      p.drawEllipse(QPointF(6, 6), 4, 4);
      p.drawLine(9, 9, 14, 14);
      break;
    case 4:  // stream
      p.setBrush(QColor(30, 90, 200));
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(14, 8), QPoint(4, 14)}));
      break;
    case 5:  // clock
      p.setPen(QPen(Qt::black, 1.5));
      p.drawEllipse(QPointF(8, 8), 6, 6);
      p.drawLine(8, 8, 8, 4);
      p.drawLine(8, 8, 11, 9);
      break;
    case 6:  // exposure
      p.setBrush(QColor(240, 200, 40));
      p.setPen(Qt::black);
      p.drawEllipse(QPointF(8, 8), 5, 5);
      break;
    case 7:  // capture mode
      p.setBrush(QColor(200, 60, 60));
      p.setPen(Qt::black);
      p.drawRect(2, 2, 12, 12);
      break;
    case 8:  // pointer
      p.setBrush(Qt::white);
      p.setPen(Qt::black);
      p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(13, 10), QPoint(8, 10), QPoint(5, 15)}));
      break;
    default:
      break;
  }
  return pixmap;
}

// Creates the actions and menus, names them and connects those whose handlers belong here. The
// object names matter beyond display: ApplyAccessLevelMenus looks some items up by name, so
// renaming one silently disconnects it there.
void TFormMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto menu = [&](QMenu*& target, const char* name, const char* caption, QMenu* parent = nullptr) {
    target = parent ? parent->addMenu(caption) : bar->addMenu(caption);
    target->setObjectName(name);
    // The menu's entry in its parent carries the same name, so a search for a QAction finds the
    // menu as well.
    target->menuAction()->setObjectName(name);
  };
  auto item = [](QMenu* parent, QAction*& target, const char* name, const char* caption,
                 bool checkable = false) {
    target = parent->addAction(QString::fromUtf8(caption));
    target->setObjectName(name);
    target->setCheckable(checkable);
  };
  auto group = [this](std::initializer_list<QAction*> items) {
    auto* g = new QActionGroup(this);
    // This policy allows a group with nothing ticked, which is what an unknown stored demosaicing
    // method leaves. It also lets a click on the ticked item remove its tick, so a handler that
    // needs the tick has to set it again.
    g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* a : items) g->addAction(a);
  };

  // File.
  menu(File1, "File1", "&File");
  menu(Workspace1, "Workspace1", "Workspace", File1);
  item(Workspace1, Load1, "Load1", "Open");
  item(Workspace1, Save1, "Save1", "Save");
  File1->addSeparator();
  item(File1, Exit1, "Exit1", "Exit");
  Exit1->setShortcut(QKeySequence("Ctrl+Alt+X"));
  QObject::connect(Exit1, &QAction::triggered, [this] { Exit1Click(); });

  // View.
  menu(View1, "View1", "&View");
  item(View1, PreviewOn1, "PreviewOn1", "Live Image", true);
  PreviewOn1->setShortcut(QKeySequence("Ctrl+L"));
  QObject::connect(PreviewOn1, &QAction::triggered, [this] {
    // Qt has already flipped the tick when triggered arrives. Flipping it back gives the handler
    // the state before the click; otherwise the two toggles would cancel out.
    PreviewOn1->setChecked(!PreviewOn1->isChecked());  // the click handler toggles
    PreviewOn1Click();
  });
  item(View1, Menu1, "Menu1", "Camera Settings", true);
  item(View1, Toolbar1, "Toolbar1", "Camera Settings Toolbar", true);
  menu(PreviewDemosaicing1, "PreviewDemosaicing1", "Preview Demosaicing", View1);
  item(PreviewDemosaicing1, None2, "None2", "None", true);
  item(PreviewDemosaicing1, Fast1, "Fast1", "Fast Low Quality", true);
  item(PreviewDemosaicing1, Quality1, "Quality1", "Good Quality", true);
  item(PreviewDemosaicing1, Quality2, "Quality2", "Best Quality", true);
  item(PreviewDemosaicing1, Bayer1, "Bayer1", "Bayer Color", true);
  // Shown at the engineering access level only.
  None2->setVisible(false);
  Bayer1->setVisible(false);
  // The numbers are what goes into the "PreviewDemosaicing" setting, so they have to agree with
  // the cases in LoadSettings.
  const std::pair<QAction*, int> demosaicItems[] = {
      {None2, 0}, {Fast1, 1}, {Quality1, 2}, {Quality2, 3}, {Bayer1, PreviewDemosaicBayer}};
  for (const auto& [entry, entryMethod] : demosaicItems)
    QObject::connect(entry, &QAction::triggered, [this, action = entry, method = entryMethod] {
      // Clicking the item already in use would untick it under the group's optional policy; this
      // puts the tick back.
      action->setChecked(true);
      PreviewDemosaicMethod = method;
      TFormRegistry::WriteInteger("PreviewDemosaicing", method);
      FormPaint();  // also a frozen picture shows the new method
    });
  group({None2, Fast1, Quality1, Quality2, Bayer1});
  item(View1, ViewfinderMode1, "ViewfinderMode1", "FastFocus Mode", true);
  ViewfinderMode1->setShortcut(QKeySequence(Qt::Key_F7));
  item(View1, VisualizerMode2, "VisualizerMode2", "Visualizer Mode", true);
  VisualizerMode2->setShortcut(QKeySequence(Qt::Key_F8));
  QObject::connect(ViewfinderMode1, &QAction::triggered, [this] { ViewfinderMode1Click(); });
  QObject::connect(VisualizerMode2, &QAction::triggered, [this] { VisualizerMode2Click(); });

  // High resolution image: filled by BuildCaptureMenus.
  menu(HighResolutionImage1, "HighResolutionImage1", "High &Resolution Image");

  // Camera.
  menu(Camera1, "Camera1", "&Camera");
  menu(SensorRegion1, "SensorRegion1", "Sensor Region", Camera1);
  // Sensor regions: main items here, their twins in the preview pop-up (built below).
  const std::pair<const char*, QAction**> regionMembers[] = {
      {"N160x1201", &N160x1201},
      {"N320x2401", &N320x2401},
      {"N640x4801", &N640x4801},
      {"N640x4802", &N640x4802},
      {"N800x6001", &N800x6001},
      {"N800x6002", &N800x6002},
      {"N1024x7681", &N1024x7681},
      {"N1024x7682", &N1024x7682},
      {"N1280x10241", &N1280x10241},
      {"N1280x10242", &N1280x10242},
      {"N1280x1024x1", &N1280x1024x1},
      {"N1280x1024x2subsampled1", &N1280x1024x2subsampled1},
      {"N1280x10242x2binning1", &N1280x10242x2binning1},
      {"N1280x1024x2binning", &N1280x1024x2binning},
      {"N1600x12001", &N1600x12001},
      {"N1600x12002", &N1600x12002},
      {"N1600x1200x2binning1", &N1600x1200x2binning1},
      {"N1600x1200x4binning1", &N1600x1200x4binning1},
      {"N1616x1216x2binning1", &N1616x1216x2binning1},
      {"N1616x1216x4binning1", &N1616x1216x4binning1},
      {"N2048x15361", &N2048x15361},
      {"N2048x15362", &N2048x15362},
      {"N2048x15363", &N2048x15363},
      {"N2048x1536x2subsampled1", &N2048x1536x2subsampled1},
      {"N2048x1536x2binning1", &N2048x1536x2binning1},
      {"N2048x15362x2binning1", &N2048x15362x2binning1},
      {"N2048x15364x4binning1", &N2048x15364x4binning1},
      {"N2048x15364x4binning2", &N2048x15364x4binning2},
  };
  // Translates an item name into the address of its member pointer. Null means the region has no
  // member of its own; its action is then reachable through SensorRegionItems or
  // SensorRegionTwins.
  auto regionMember = [&](const char* name) -> QAction** {
    for (const auto& m : regionMembers)
      if (std::string_view(m.first) == name) return m.second;
    return nullptr;
  };
  // Shown at design: 640, 800, 1024, 1280 and 1280 (x2 subsampled).
  auto designVisible = [](SensorRegion r) {
    return r == SensorRegion::N640x480 || r == SensorRegion::N800x600 ||
           r == SensorRegion::N1024x768 || r == SensorRegion::N1280x1024 ||
           r == SensorRegion::N1280x1024Subsampled;
  };
  auto* regionGroup = new QActionGroup(this);
  regionGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  // Index i is the region's number in the item array, the twin array and the click handler alike,
  // so the order of the regions must be the same in each.
  for (int i = 0; i < SensorRegionCount; ++i) {
    const SensorRegionItem& info = SensorRegionInfo(SensorRegion(i));
    QAction** target = regionMember(info.itemName);
    QAction* local = nullptr;
    item(SensorRegion1, target ? *target : local, info.itemName, info.caption, true);
    QAction* main = target ? *target : local;
    main->setVisible(designVisible(info.region));
    regionGroup->addAction(main);
    SensorRegionItems[std::size_t(i)] = main;
    QObject::connect(main, &QAction::triggered, [this, i] { SensorRegionClick(i); });
  }
  // Hidden region steps, reachable by their shortcuts only.
  Higherresulution2 = new QAction("Higher resulution", this);
  Higherresulution2->setObjectName("Higherresulution2");
  Higherresulution2->setShortcut(QKeySequence("Shift+F3"));
  // Adding the action to the window is what makes its shortcut work, since it belongs to no menu.
  addAction(Higherresulution2);
  QObject::connect(Higherresulution2, &QAction::triggered, [this] { Higherresulution2Click(); });
  Lowerresulution1 = new QAction("Lower resulution", this);
  Lowerresulution1->setObjectName("Lowerresulution1");
  Lowerresulution1->setShortcut(QKeySequence("Shift+F4"));
  addAction(Lowerresulution1);
  QObject::connect(Lowerresulution1, &QAction::triggered, [this] { Lowerresulution1Click(); });
  BuildFrameRateMenus();
  item(Camera1, CameraMenuFastFocus, "CameraMenuFastFocus", "FastFocus Mode", true);
  item(Camera1, CameraMenuVisualizer, "CameraMenuVisualizer", "Visualizer Mode", true);
  for (QAction* a : {CameraMenuFastFocus, CameraMenuVisualizer})
    QObject::connect(a, &QAction::triggered, [this, a] {
      a->setChecked(!a->isChecked());  // the handler toggles
      if (a == CameraMenuFastFocus)
        ViewfinderMode1Click();
      else
        VisualizerMode2Click();
    });
  Camera1->addSeparator();
  BuildExposureMenus();
  Camera1->addSeparator();
  BuildWhiteBalanceMenus();
  item(Camera1, CameraMenuWhiteBalanceSpot, "CameraMenuWhiteBalanceSpot",
       "White Balance - Place Spot");
  item(Camera1, CameraMenuAutoWhiteBalance, "CameraMenuAutoWhiteBalance", "Auto White Balance",
       true);
  // The Camera menu's copies of the two white-balance buttons do what the buttons do; the tick
  // follows the automatic mode.
  QObject::connect(CameraMenuWhiteBalanceSpot, &QAction::triggered, [this] { PlaceSpot1->trigger(); });
  QObject::connect(CameraMenuAutoWhiteBalance, &QAction::triggered, [this] {
    SetWhiteBalanceMode(1);
    CameraMenuAutoWhiteBalance->setChecked(AutoWhiteBalance->isChecked());
  });
  Camera1->addSeparator();
  menu(FlipImage1, "FlipImage1", "Flip Image", Camera1);
  item(FlipImage1, None4, "None4", "None", true);
  item(FlipImage1, X1, "X1", "X", true);
  item(FlipImage1, Y1, "Y1", "Y", true);
  item(FlipImage1, XY1, "XY1", "XY", true);
  group({None4, X1, Y1, XY1});
  None4->setChecked(true);
  item(Camera1, DarkFrame1, "DarkFrame1", "Dark Frame");
  item(Camera1, ColorCorrect1, "ColorCorrect1", "Color Correct");
  ColorCorrect1->setVisible(false);
  QObject::connect(ColorCorrect1, &QAction::triggered, [this] { ColorCorrect1Click(); });
  BuildPropertyMenus();
  item(Camera1, SnapshotSettings1, "SnapshotSettings1", "Snapshot Settings", true);
  menu(Reset1, "Reset1", "Reset", Camera1);
  item(Reset1, Camera2, "Camera2", "Camera");
  QObject::connect(Camera2, &QAction::triggered, [this] { Camera2Click(); });

  // Settings.
  menu(Settings1, "Settings1", "&Settings");
  menu(Options1, "Options1", "Options", Settings1);
  item(Options1, Makethisacalibrationapplicationonly1, "Makethisacalibrationapplicationonly1",
       "Make this a calibration application only", true);
  menu(Twain1, "Twain1", "TWAIN Data Source", Options1);
  item(Twain1, TwainEnable1, "TwainEnable1", "Enable", true);
  menu(Advanced1, "Advanced1", "Advanced...", Options1);
  item(Advanced1, ApplicationTrayicon1, "ApplicationTrayicon1", "Use Trayicon", true);
  item(Advanced1, StayonTop1, "StayonTop1", "Stay on Top", true);
  // The setting is written first because ApplyStayOnTop reads it back instead of taking the new
  // state as an argument. Ticking the item in LoadSettings does not come through here: setChecked
  // does not emit triggered.
  QObject::connect(StayonTop1, &QAction::triggered, [this](bool checked) {
    TFormRegistry::WriteInteger("MainFormStayOnTop", checked ? 1 : 0);
    ApplyStayOnTop();
  });
  item(Advanced1, UpgradeCamera1, "UpgradeCamera1", "Auto Upgrade Camera");
  UpgradeCamera1->setVisible(false);
  BuildWhiteBalanceOptions();
  BuildExposureSettingsItems();
  item(Settings1, FTP1, "FTP1", "FTP");
  item(Settings1, Windows1, "Windows1", "Windows");

  // Help.
  menu(Help1, "Help1", "&Help");
  item(Help1, ApplicationInfo1, "ApplicationInfo1", "Application Info");
  QObject::connect(ApplicationInfo1, &QAction::triggered, this, &TFormMain::ApplicationInfo1Click);
  item(Help1, Support1, "Support1", "Support");
  item(Help1, Countryselection1, "Countryselection1", "Country selection");
  item(Help1, Shortcuts1, "Shortcuts1", "Help shortcuts");
  item(Help1, WebSite1, "WebSite1", "Web site");
  item(Help1, InstallDriver1, "InstallDriver1", "Copy Camera Drivers to %WINDIR%\\...");
  InstallDriver1->setVisible(false);
  item(Help1, About1, "About1", "About");

  // Calibrate and engineering: hidden until the access level or the calibration mode shows them.
  menu(Calibrate1, "Calibrate1", "Calibrate");
  Calibrate1->menuAction()->setVisible(false);
  menu(Enginnering1, "Enginnering1", "Engineering");
  item(Enginnering1, CBPreview1, "CBPreview1", "CB Preview", true);
  CBPreview1->setVisible(false);
  QObject::connect(CBPreview1, &QAction::triggered, [this] {
    CBPreview1->setChecked(!CBPreview1->isChecked());  // the handler ticks it
    ToggleCallbackPreview();
  });
  Enginnering1->menuAction()->setVisible(false);

  // Preview pop-up.
  PopupMenuPreview = new QMenu(this);
  PopupMenuPreview->setObjectName("PopupMenuPreview");
  // "Live Image" clicks the View menu's item; its tick follows that item.
  item(PopupMenuPreview, Preview1, "Preview1", "Live Image", true);
  QObject::connect(Preview1, &QAction::triggered, [this] {
    Preview1->setChecked(!Preview1->isChecked());
    Preview1Click();
  });
  BuildExposurePopupItems();
  BuildWhiteBalancePopupItems();
  BuildPropertyPopupItems();
  N1 = PopupMenuPreview->addSeparator();
  N1->setObjectName("N1");
  item(PopupMenuPreview, SnapshotSettingsPopUp2, "SnapshotSettingsPopUp2", "Snapshot Settings",
       true);
  N5 = PopupMenuPreview->addSeparator();
  SensorRegion2 = PopupMenuPreview->addMenu("Sensor Region");
  SensorRegion2->setObjectName("SensorRegion2");
  SensorRegion2->menuAction()->setObjectName("SensorRegion2");
  for (int i = 0; i < SensorRegionCount; ++i) {
    const SensorRegionItem& info = SensorRegionInfo(SensorRegion(i));
    // Regions without a pop-up name appear in the Camera menu alone.
    if (!info.popupName) continue;
    QAction** target = regionMember(info.popupName);
    QAction* local = nullptr;
    item(SensorRegion2, target ? *target : local, info.popupName, info.popupCaption, true);
    QAction* twin = target ? *target : local;
    twin->setVisible(designVisible(info.region));
    SensorRegionTwins[std::size_t(i)] = twin;
    // A twin only clicks its main item.
    QObject::connect(twin, &QAction::triggered, [this, i] {
      // Takes back the flip Qt made on the twin, then triggers the main item. The main item's
      // click goes through Qt's own toggle and SensorRegionClick, so there is one path for
      // changing the region.
      SensorRegionTwins[std::size_t(i)]->setChecked(
          !SensorRegionTwins[std::size_t(i)]->isChecked());
      SensorRegionItems[std::size_t(i)]->trigger();
    });
  }
  N5->setObjectName("N5");
  PanelPreview->PopupMenu = PopupMenuPreview;
}

void TFormMain::BuildToolBar() {
  ToolBarButtons = addToolBar("Buttons");
  ToolBarButtons->setObjectName("ToolBarButtons");
  ToolBarButtons->setMovable(false);
  ToolBarButtons->setIconSize(QSize(24, 24));
  ToolBarButtons->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

  // Groups and buttons flow in two rows (the first row ends after the
  // auto-exposure button); a hidden one leaves no gap.
  auto* rows = new QWidget(ToolBarButtons);
  rows->setObjectName("ToolBarRows");
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  auto* firstRow = new QHBoxLayout;
  auto* secondRow = new QHBoxLayout;
  for (QHBoxLayout* r : {firstRow, secondRow}) {
    r->setSpacing(1);
    rowsLayout->addLayout(r);
  }
  ToolBarButtons->addWidget(rows);
  // The two lambdas below capture this variable by reference. Pointing it at the second row
  // further down moves the buttons made after that point there, so the order of the calls is the
  // order on screen.
  QHBoxLayout* row = firstRow;
  auto groupBox = [this, &row](QGroupBox*& target, const char* name, const char* caption,
                               int width) {
    target = new QGroupBox(caption, ToolBarButtons);
    target->setObjectName(name);
    // The fixed width is the one FormCreate records as the design width of the group.
    target->setFixedWidth(width);
    row->addWidget(target);
  };
  groupBox(GroupBoxExposure, "GroupBoxExposure", " Exposure ", 225);
  auto* exposureLayout = new QHBoxLayout(GroupBoxExposure);
  auto* trackBar = new QSlider(Qt::Horizontal, GroupBoxExposure);
  trackBar->setObjectName("TrackBarExposureChange");
  trackBar->setRange(0, 1500);
  exposureLayout->addWidget(trackBar);
  groupBox(GroupBoxMagnification, "GroupBoxMagnification", " Magnification ", 112);
  groupBox(GroupBoxFocus, "GroupBoxFocus", " Focus ", 137);
  auto* focusLayout = new QHBoxLayout(GroupBoxFocus);
  auto* focusBar = new QProgressBar(GroupBoxFocus);
  focusBar->setObjectName("ProgressBarFocus");
  focusBar->setRange(0, 100);
  focusBar->setValue(0);
  focusBar->setTextVisible(false);
  focusLayout->addWidget(focusBar);

  auto button = [this, &row](QToolButton*& target, const char* name, const char* text,
                             const char* hint, QStyle::StandardPixmap icon, bool checkable = false) {
    target = new QToolButton(ToolBarButtons);
    target->setObjectName(name);
    target->setText(text);
    target->setToolTip(hint);
    target->setIcon(style()->standardIcon(icon));
    target->setCheckable(checkable);
    target->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    target->setMinimumSize(41, 45);
    target->setAutoRaise(true);
    row->addWidget(target);
  };
  button(ToolButtonLivePreview, "ToolButtonLivePreview", "Live",
         "Live Preview - Toggle Auto ON/OFF", QStyle::SP_MediaPlay, true);
  button(ToolButtonVievFinder, "ToolButtonVievFinder", "Focus", "FastFocus Mode",
         QStyle::SP_MediaSeekForward, true);
  button(ToolButtonVisualizer, "ToolButtonVisualizer", "Visual", "Visualizer Mode",
         QStyle::SP_DesktopIcon, true);
  button(ToolButtonGrabAndProcess, "ToolButtonGrabAndProcess", "Grab",
         "Capture high resolution still image", QStyle::SP_DialogSaveButton);
  button(ToolButtonCameraToolbarVisible, "ToolButtonCameraToolbarVisible", "Camera",
         "Camera Settings toolbar", QStyle::SP_ComputerIcon, true);
  button(ToolButtonViodeoCaptureToolbarVisible, "ToolButtonViodeoCaptureToolbarVisible", "AVI",
         "Show AVI Recorder toolbar", QStyle::SP_MediaVolume, true);
  button(ToolButtonHighResolutionStilImage, "ToolButtonHighResolutionStilImage", "Still",
         "View high resolution still image", QStyle::SP_FileDialogContentsView);
  button(ToolButtonAutoExposureOn, "ToolButtonAutoExposureOn", "Auto Exp",
         "Exposure - Toggle Auto ON/OFF", QStyle::SP_BrowserReload, true);
  row = secondRow;
  button(ToolButtonExposureConverge, "ToolButtonExposureConverge", "Converge",
         "Exposure - Converge", QStyle::SP_ArrowDown);
  button(ToolButtonReset, "ToolButtonReset", "Reset", "Reset Auto Exposure",
         QStyle::SP_DialogResetButton);
  button(ToolButtonAutoWhiteBalanceOn, "ToolButtonAutoWhiteBalanceOn", "Auto WB",
         "White Balance - Toggle Auto ON/OFF", QStyle::SP_DialogApplyButton, true);
  button(ToolButtonWhiteBalanceSpot, "ToolButtonWhiteBalanceSpot", "WB Spot",
         "White Balance - Place Spot", QStyle::SP_DialogYesButton);
  button(ToolButtonBlackFrameComp, "ToolButtonBlackFrameComp", "Black", "Black Frame Compensation",
         QStyle::SP_DialogNoButton, true);
  button(ToolButtonShadeCorrect, "ToolButtonShadeCorrect", "Shading", "Shading Correction",
         QStyle::SP_TitleBarShadeButton, true);
  button(ToolButtonOpticsCalibrate, "ToolButtonOpticsCalibrate", "Optics",
         "Magnification Calibrate", QStyle::SP_FileDialogDetailedView);
  button(ToolButtonProfile, "ToolButtonProfile", "Profile", "Workspace Load and Save",
         QStyle::SP_DirOpenIcon);
  button(ToolButtonSaveSnapshot, "ToolButtonSaveSnapshot", "Save", "Save Snapshot",
         QStyle::SP_DriveFDIcon);
  button(ToolButtonPrintSnapshot, "ToolButtonPrintSnapshot", "Print", "Print  Snapshot",
         QStyle::SP_FileIcon);
  button(ToolButtonMenu, "ToolButtonMenu", "Menu", "Define Buttons in the Buttonbar",
         QStyle::SP_FileDialogListView);
  button(ToolButtonHistogram, "ToolButtonHistogram", "Histo", "Histogram and Profile",
         QStyle::SP_FileDialogInfoView, true);
  button(ToolButtonSnapshotSettings, "ToolButtonSnapshotSettings", "Snapshot",
         "Settings for Snapshot (CCD kameras)", QStyle::SP_DialogOpenButton, true);
  button(ToolButtonMicroscope, "ToolButtonMicroscope", "Stage", "Microscope", QStyle::SP_ArrowUp);
  button(ToolButtonExit, "ToolButtonExit", "Exit", "Exit", QStyle::SP_DialogCloseButton);
  QObject::connect(ToolButtonExit, &QToolButton::clicked, this, &TFormMain::ToolButtonExitClick);
  button(ToolButtonEnableCooling, "ToolButtonEnableCooling", "Cooling", "Enable Cooling",
         QStyle::SP_BrowserStop, true);
  // Cooling cannot be switched on until other code enables the button.
  ToolButtonEnableCooling->setEnabled(false);
  // The stretch at the end of each row takes up the free space, so the buttons stay together at
  // the left.
  firstRow->addStretch(1);
  secondRow->addStretch(1);
  QObject::connect(ToolButtonVievFinder, &QToolButton::clicked, [this] { ViewfinderMode1Click(); });
  QObject::connect(ToolButtonVisualizer, &QToolButton::clicked, [this] { VisualizerMode2Click(); });
  // The button clicks "Live Image"; its Down state follows through TimerPositionStready.
  QObject::connect(ToolButtonLivePreview, &QToolButton::clicked, [this] {
    ToolButtonLivePreview->setChecked(PreviewOn1->isChecked());
    ToolButtonLivePreviewClick();
  });
}

void TFormMain::BuildStatusBar() {
  StatusBar = new TStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  setStatusBar(StatusBar);
}

// ---- Creation ------------------------------------------------------------------------------

void TFormMain::FormCreate(int argc, const char* const* argv) {
  // Preview cursor and the capture-resolution range.
  PanelPreview->setCursor(Qt::PointingHandCursor);
  // The range starts as 0 to 4; the step further down raises the maximum to 4 + 3 = 7.
  ResolutionMin = 0;
  ResolutionMax = 4;
  ResolutionIndex = 0;
  // No TWAIN capture is running.
  TFormRegistry::WriteInteger("TwainAcquire", MailboxValue(TwainAcquireState::Idle));
  // "-banner" suppresses the splash.
  if (CommandLineHasBanner(argc, argv)) ShowBanner = false;
  // The live view record starts without stamps; the web-site item carries the
  // maker's address.
  PreviewDisplay.StampTime = 0;
  PreviewDisplay.StampDate = 0;
  PreviewDisplay.StampUserText = 0;
  PreviewDisplay.UserText.clear();
  WebSite1->setText(kWebSiteCaption);
  // No spot white balance runs (any step above 5 is idle).
  SpotWhiteBalanceWindow.count = 117;
  // Window cursor; resolution maximum raised three times.
  setCursor(Qt::PointingHandCursor);
  ResolutionMax += 3;
  // Design widths of the tool bar groups.
  GroupBoxExposureWidth = GroupBoxExposure->width();
  GroupBoxMagnificationWidth = GroupBoxMagnification->width();
  GroupBoxFocusWidth = GroupBoxFocus->width();
  // Frame-average lookup table.
  for (std::size_t i = 0; i < FrameAverageLut.size(); ++i) FrameAverageLut[i] = BYTE(i % 256);
  // Raw preview buffers (kept across a second creation in one process).
  if (!RawPreviewBuffer) RawPreviewBuffer = static_cast<BYTE*>(std::malloc(RawPreviewBufferSize));
  // Allocated zeroed, so a render before the first frame reads black instead of undefined bytes.
  if (!RenderRawBuffer) RenderRawBuffer = static_cast<BYTE*>(std::calloc(RawPreviewBufferSize, 1));
  // Follows the allocation of the raw buffers, so they exist when the live view is wired up.
  WireLiveFrame();
  // Installation folder: "QVXDIR", else the folder the program is installed in.
  InstallDir = ReadInstallDir();
  // Window geometry, each stored value applied on its own.
  int value = 0;
  // A value that is not stored leaves that side or position as the constructor set it, so a first
  // start gets the design geometry.
  if (TFormRegistry::ReadInteger("ApplicationFormWidth", value)) resize(value, height());
  if (TFormRegistry::ReadInteger("ApplicationFormHeight", value)) resize(width(), value);
  if (TFormRegistry::ReadInteger("ApplicationFormTop", value)) move(x(), value);
  if (TFormRegistry::ReadInteger("ApplicationFormLeft", value)) move(value, y());
  // Done once after the four values, because a stored position may lie on a screen that is no
  // longer there and the check needs the final size.
  vcl::KeepOnScreen(this);
  // The live view record is reset.
  RenderPreview(false, false);
  // Status bar panels and pictures.
  StatusBar->SetPanelWidths({180, 150, 100, 80, 200, 80, 100, 50});
  // One row per small picture: where to keep its label, which panel it sits in and which
  // ImageList1 picture it shows. Image -1 creates the label without a picture, as for the camera
  // status.
  struct Picture {
    QLabel** target;
    int panel;
    int image;
  };
  // Five of the labels are not needed after the loop. The status bar is their Qt parent and
  // deletes them, so dropping these pointers loses nothing.
  QLabel* first = nullptr;
  QLabel* fourth = nullptr;
  QLabel* fifth = nullptr;
  QLabel* sixth = nullptr;
  QLabel* seventh = nullptr;
  const Picture pictures[] = {{&first, 5, 4},
                              {&CameraStatusImage, 6, -1},
                              {&StatusBarModeImage, 0, 7},
                              {&fourth, 2, 6},
                              {&fifth, 3, 3},
                              {&sixth, 4, 8},
                              {&seventh, 7, 5}};
  for (const Picture& p : pictures) {
    auto* label = new QLabel(StatusBar);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setGeometry(StatusBar->PanelLeft(p.panel) + 4, 4, 16, 16);
    StatusBar->AttachToPanel(label, p.panel, 4);
    if (p.image >= 0) label->setPixmap(ImageList1(p.image));
    label->show();
    *p.target = label;
    StatusBar->SetPanelPicture(p.panel, 22);
  }
  CameraStatusImage->setObjectName("CameraStatusImage");
  StatusBarModeImage->setObjectName("StatusBarModeImage");
  // Progress gauge over panel 0.
  StatusProgressGauge = new QProgressBar(StatusBar);
  StatusProgressGauge->setObjectName("StatusProgressGauge");
  StatusProgressGauge->setRange(0, 100);
  StatusProgressGauge->setValue(0);
  StatusProgressGauge->setTextVisible(false);
  // The gauge begins 3 pixels past the width of panel 0, at 180 + 3 = 183 with the widths set
  // above, and is attached to panel 1 with the same offset. The lower limit of 4 keeps the height
  // positive when the bar's minimum height is small.
  StatusProgressGauge->setGeometry(StatusBar->PanelWidth(0) + 3, 4, 145,
                                   std::max(4, StatusBar->minimumHeight() - 6));
  StatusBar->AttachToPanel(StatusProgressGauge, 1, 3);
  StatusProgressGauge->setStyleSheet(
      "QProgressBar { border: none; background: palette(button); }"
      "QProgressBar::chunk { background: rgb(160, 200, 245); }");
  StatusProgressGauge->show();
  // Threads.
  StartThreads();
  // Zoom.
  SetZoom(TFormRegistry::ReadIntegerDef("Zoom", 0));
  // Engineering and TWAIN values.
  TFormRegistry::WriteInteger("DebugQvDLL", 0);
  // Cleared at start so that a request left from an earlier run is not taken for a new one;
  // ShutDown reads this value.
  TFormRegistry::WriteInteger("TwainCloseDS", 0);
  // Tool bar from the stored mask.
  UpdateButtonBar(0, false, false, true);
  // Settings, with the large buffers.
  LoadSettings();
  // The tray icon shows only when switched on.
  TrayIcon1->setVisible(ApplicationTrayicon1->isChecked() &&
                        QSystemTrayIcon::isSystemTrayAvailable());
}

// The null checks make a repeated call start just what is missing.
void TFormMain::StartThreads() {
  if (!CpuLoadThreadInstance) CpuLoadThreadInstance = new CpuLoadThread;
  if (!WorkerThreadInstance) WorkerThreadInstance = new WorkerThread;
  if (!PreviewThreadInstance) PreviewThreadInstance = new PreviewThread;
}

// Ends the threads in three steps: ask them to finish, keep serving the main thread's queue while
// they do, then delete the objects. Must run on the main thread, as the hand-overs it serves are
// meant for that thread.
void TFormMain::StopThreads() {
  if (CpuLoadThreadInstance) CpuLoadThreadInstance->Terminate();
  if (WorkerThreadInstance) WorkerThreadInstance->Terminate();
  // Wakes a worker that is waiting for work, after Terminate has been called, so that it wakes to
  // the request. The preview thread gets no Terminate here; the interrupt of its semaphore is its
  // signal.
  WorkerSemaphore->Interrupt();
  PreviewSemaphore->Interrupt();
  // A thread may be waiting for the main thread to run its hand-over: run the
  // calls posted to the application (and nothing else: no timer, no input)
  // until both loops have ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A thread that was not created counts as finished. The processor load thread is not part of
  // this wait.
  auto finished = [] {
    return (!WorkerThreadInstance || WorkerThreadInstance->Finished()) &&
           (!PreviewThreadInstance || PreviewThreadInstance->Finished());
  };
  // Without serving the posted calls, a thread waiting for its hand-over and this loop waiting for
  // the thread would block each other. After 10 seconds the loop gives up and goes on to the
  // deletes.
  while (!finished() && std::chrono::steady_clock::now() < deadline) {
    vcl::RunPostedWork();
    // The short sleep keeps the wait from occupying a processor core.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  delete CpuLoadThreadInstance;
  CpuLoadThreadInstance = nullptr;
  delete WorkerThreadInstance;
  WorkerThreadInstance = nullptr;
  delete PreviewThreadInstance;
  PreviewThreadInstance = nullptr;
}

// ---- Settings ------------------------------------------------------------------------------

bool TFormMain::AllocateLargeBuffers() {
  // Describes one buffer: the global to fill, its size in bytes, and whether it has to start
  // zeroed.
  struct Buffer {
    BYTE** pointer;
    std::size_t size;
    bool clear;
  };
  const Buffer buffers[] = {{&FrameAverageBuffer, FrameAverageBufferSize, true},
                            {&HighResImageBuffer, HighResImageBufferSize, false},
                            {&CorrectionTable, CorrectionTableSize, true}};
  for (const Buffer& b : buffers) {
    // A buffer that is already there is kept, so loading the settings again neither leaks nor
    // loses its contents.
    if (*b.pointer) continue;
    BYTE* block = AllocateImageBuffer(b.size, b.clear);
    if (!block) {
      vcl::MessageBox("Can't allocate framebuffers, terminating now....", vcl::kViewerCaption,
                      vcl::MB_ICONERROR | vcl::MB_TOPMOST);
      // Asks the program to end; the false result makes LoadSettings stop. Buffers allocated
      // before the failure stay in their globals, where ReleaseLargeBuffers finds them.
      ShutDown(true);
      return false;
    }
    *b.pointer = block;
  }
  return true;
}

void TFormMain::LoadSettings() {
  // Treats a stored number other than 0 as ticked and uses the default when there is none. Setting
  // a tick this way emits no triggered signal, so click handlers connected to that signal do not
  // run during the load.
  auto tick = [](QAction* item, const char* name, int def) {
    item->setChecked(TFormRegistry::ReadIntegerDef(name, def) != 0);
  };
  LoadCaptureSettings();
  // Movement-scheme check.
  tick(OptimizeMovementScheme1, "DontAskAgain1", 0);
  // Mains frequency of the light source.
  switch (TFormRegistry::ReadIntegerDef("LightFrequency", 50)) {
    case 0:
      DC1->setChecked(true);
      LightFrequency = 0;
      break;
    case 50:
      N50Hz1->setChecked(true);
      LightFrequency = 50;
      break;
    case 60:
      N60Hz1->setChecked(true);
      LightFrequency = 60;
      break;
    // An unknown frequency changes neither a tick nor LightFrequency, which then keeps its earlier
    // value, 50 at program start.
    default:
      break;
  }
  // Frame-rate items.
  for (QAction* a : {Dontcare1, High1, OptimizeFramerate1, FrameRateAdaptiveHigh})
    a->setChecked(false);
  // Ticked before the switch, so an unknown stored value leaves this item ticked.
  FrameRateAdaptiveMax->setChecked(true);
  switch (TFormRegistry::ReadIntegerDef("OptimizeFramerate", 4)) {
    case 0:
      Dontcare1->setChecked(true);
      Nabua1->setChecked(true);
      break;
    case 1:
      High1->setChecked(true);
      break;
    case 2:
      OptimizeFramerate1->setChecked(true);
      break;
    case 3:
      FrameRateAdaptiveHigh->setChecked(true);
      Adaptiveto501->setChecked(true);
      // Both adaptive modes need the timer; the fixed choices do not start it.
      TimerMaximizeFramerate->start();
      break;
    case 4:
      FrameRateAdaptiveMax->setChecked(true);
      Adaptiveto1001->setChecked(true);
      TimerMaximizeFramerate->start();
      break;
    default:  // an unknown value ticks nothing
      break;
  }
  // The frame-rate menu can be used only while "don't care" is ticked, since the other modes
  // decide the rate themselves.
  EnableMenu(Framerate, Dontcare1->isChecked());
  LoadCameraSettingsItems();
  tick(SimulateZenthe11, "SimulateZenthe1", 0);
  tick(Makethisacalibrationapplicationonly1, "CalibrationApplicationOnly", 0);
  tick(TwainEnable1, "TWAINaware", 1);
  tick(ApplicationTrayicon1, "ApplicationTrayicon", 0);
  tick(StayonTop1, "MainFormStayOnTop", 0);
  LoadMicroscopeSetting();
  LoadOpticsSettings();
  // Software binning and frame averaging.
  LoadCorrectionSettings();
  // TWAIN options.
  LoadCommandSettings();
  // The live image is never paused for another window.
  StopPreviewwhendeactivatingCameraWindow1->setChecked(false);
  StopPreviewwhendeactivatingCameraWindow1->setEnabled(false);
  tick(SaveProfilesasflatfiles1, "SaveProfilesAsFlatFiles", 1);
  for (QAction* a : {DontaskforSerialnumber1, ShowifCameraalreadycalibrated1}) {
    a->setChecked(false);
    a->setVisible(false);
  }
  // The large image buffers, once.
  if (!AllocateLargeBuffers()) return;
  // From here on the steps are skipped when the large buffers are not available, because the
  // program is then already ending.
  tick(Warnwhenloadingfileswithnonpersistentcalibrationinformation1, "WarnLoadingNonPersistentCal",
       1);
  Warnwhenloadingfileswithnonpersistentcalibrationinformation1->setVisible(true);
  // The shading file at start-up, shading correction and its live-frame switch.
  LoadAutoShadingSettings();
  ApplyAccessLevelMenus();
  // Preview demosaicing: the method is the stored value, known or not.
  const int demosaicing = TFormRegistry::ReadIntegerDef("PreviewDemosaicing", 3);
  // Set directly because ticking the item below does not run its click handler. An unknown value
  // is kept as the method although no item gets a tick.
  PreviewDemosaicMethod = demosaicing;
  switch (demosaicing) {
    case 0:
      None2->setChecked(true);
      break;
    case 1:
      Fast1->setChecked(true);
      break;
    case 2:
      Quality1->setChecked(true);
      break;
    case 3:
      Quality2->setChecked(true);
      break;
    case 117:
      Bayer1->setChecked(true);
      break;
    default:
      break;
  }
  // FastFocus and Visualizer ticks, without changing region or zoom.
  CameraMenuFastFocus->setChecked(TFormRegistry::ReadIntegerDef("VievFinderOn", 0) != 0);
  CameraMenuVisualizer->setChecked(TFormRegistry::ReadIntegerDef("VisualizerModeOn", 0) != 0);
  ApplyViewModeStates();
  // At load the sensor regions follow FastFocus alone.
  EnableMenu(SensorRegion1, !ViewfinderMode1->isChecked());
  // The sensor region.
  SelectSensorRegion(TFormRegistry::ReadIntegerDef("FormatXY", 5));
  UpdateCaptureModeCaptions();
  ParseSensorRegion(0);
}

// ---- Window services -----------------------------------------------------------------------

void TFormMain::SetProgress(int percent) {
  // Values outside the gauge's range are limited: -5 shows as 0 and 130 as 100.
  StatusProgressGauge->setValue(std::clamp(percent, 0, 100));
}

void TFormMain::ApplyStayOnTop() {
  int value = 0;
  // Without a stored value the window keeps the flags it has. Just the value 1 means on top.
  if (!TFormRegistry::ReadInteger("MainFormStayOnTop", value)) return;
  const bool onTop = value == 1;
  // Changing a window flag makes Qt hide the window, so nothing is done when the flag already
  // fits; otherwise the window would flicker.
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
  // Visibility and geometry are noted before the change and restored after it. A window that was
  // hidden, as during creation, stays hidden.
  const bool visible = isVisible();
  const QRect frame = geometry();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  setGeometry(frame);
  if (visible) show();
}

// A null widget is accepted, so callers need not check whether a control was built.
void TFormMain::SetToolBarWidgetVisible(QWidget* widget, bool visible) {
  if (widget) widget->setVisible(visible);
}

void TFormMain::ForceRelayout() {
  // Qt sends no resize event for an unchanged size, so two real changes are made: a width of 999
  // goes to 998 and back to 999. The second line adds 1 to the already reduced width.
  resize(width() - 1, height());
  resize(width() + 1, height());
}

// ---- Closing -------------------------------------------------------------------------------

void TFormMain::SaveStateOnClose() {
  // The colour gains of the open camera.
  if (FormFloatGainRGB) FormFloatGainRGB->SaveGains();
  // Frames are cut off before the camera is closed further down, so that no new callback starts on
  // a closing camera.
  EnableFrameCallbacks(false);
  // These four values are the ones FormCreate applies at the next start.
  TFormRegistry::WriteInteger("ApplicationFormWidth", width());
  TFormRegistry::WriteInteger("ApplicationFormHeight", height());
  TFormRegistry::WriteInteger("ApplicationFormTop", y());
  TFormRegistry::WriteInteger("ApplicationFormLeft", x());
  if (CurrentCameraHandle != 0) CloseCamera();
  if (TrayIcon1->isVisible()) {
    TrayIcon1->hide();
    // Gives the desktop time to remove the icon before the program goes on to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (TimerMaximizeFramerate) TimerMaximizeFramerate->stop();
  // The still window's delayed repaint must not fire into a closing program.
  if (FormSuperImage && FormSuperImage->TimerFormPaintDelayed)
    FormSuperImage->TimerFormPaintDelayed->stop();
  // Stopped so that their handlers do not run on a camera that has just been closed.
  TimerPositionStready->stop();
  TimerReadParamaters->stop();
}

// Does the saving before the window is allowed to close. It answers true without condition, so
// closeEvent goes on to FormClose.
bool TFormMain::FormCloseQuery() {
  SaveStateOnClose();
  return true;
}

// Terminate merely asks the two threads to end; waiting for them and deleting them is left to
// StopThreads.
void TFormMain::FormClose() {
  if (CpuLoadThreadInstance) CpuLoadThreadInstance->Terminate();
  if (WorkerThreadInstance) WorkerThreadInstance->Terminate();
  // With false this records that the program no longer runs and returns; closeEvent ends the event
  // loop itself.
  ShutDown(false);
  // Frames already inside the callback finish meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // Changed: the hand-over files do not outlive the program.
  TFormSuperImage::RemoveHandOverFiles(TFormRegistry::ReadIntegerDef("TwainCloseDS", 0) != 0);
}

// Saves explicitly because ShutDown leaves through QCoreApplication::exit, which does not send the
// main window a close event.
void TFormMain::Exit1Click() {
  SaveStateOnClose();
  ShutDown(true);
}

// With false it writes the "not running" mark and stops there. With true it also halts the frames,
// removes the hand-over files, answers the closing request and ends the event loop.
void TFormMain::ShutDown(bool terminate) {
  TFormRegistry::WriteInteger("ApplicatiomsRunning", 0);
  if (!terminate) return;
  // The flag stops the processing of frames first, then the callbacks are switched off, and the
  // wait lets a frame already inside finish.
  FrameProcessingPaused.store(true);
  EnableFrameCallbacks(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // Changed: the hand-over files do not outlive the program (before the
  // acknowledgement that a closing source waits for).
  TFormSuperImage::RemoveHandOverFiles(TFormRegistry::ReadIntegerDef("TwainCloseDS", 0) != 0);
  // Cleared only after its value was passed to RemoveHandOverFiles above; the other way round that
  // call would always see 0.
  TFormRegistry::WriteInteger("TwainCloseDS", 0);
  ApplicationTerminateRequested = true;
  ApplicationClosing = true;
  // Ends a running event loop and has no effect before one runs. The two flags above record the
  // request as well, which matters when the buffer allocation fails during start-up.
  QCoreApplication::exit(0);
}

// Can be called without an open camera: a handle of 0 skips the close.
void TFormMain::ReleaseCamera() {
  FrameProcessingPaused.store(true);
  EnableFrameCallbacks(false);
  if (CurrentCameraHandle != 0) CloseCamera();
}

// Closing the camera also ends its snapshot callback.
void TFormMain::CloseCamera() {
  // WrapBrcam is created after the main window, so it can still be null here.
  if (WrapBrcam) WrapBrcam->CameraClose(CurrentCameraHandle);
  StreamingCallbackId = -1;
  SnapshotCallbackId = -1;
}

void TFormMain::FormActivate() {
  PausePreviewForMdi(0);
  // Until start-up is complete an activation does not render.
  if (StartupComplete) RenderPreview(true, true);
}

void TFormMain::FormShow() {
  PausePreviewForMdi(0);
}

void TFormMain::FormResize() {
  // A video playing in the main window keeps its own size.
  if (LiveFrame.VideoPlaying.load()) return;
  FitPreviewPanel();
  // FormCreate restores the window size before it makes the gauge, so a resize can arrive while
  // the pointer is still null.
  if (StatusProgressGauge) StatusProgressGauge->update();
}

void TFormMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Qt sends this event for losing the focus too; the second test keeps FormActivate to gaining
  // it.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
  if (event->type() == QEvent::WindowStateChange) {
    const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    // Compares the old state with the new one, so AppMinimize runs on the change to minimised and
    // not on other state changes of a minimised window.
    if (isMinimized() && !(before & Qt::WindowMinimized)) {
      AppMinimize();
      // With the tray icon in use the minimised window leaves the task bar; a
      // double click on the icon brings it back.
      QTimer::singleShot(0, this, [this] {
        // Tested again because this runs later from the event loop, when the user may already have
        // restored the window. The context object cancels the call if the window is deleted first.
        if (isMinimized() && TrayIcon1->isVisible()) hide();
      });
    }
    if (!isMinimized() && (before & Qt::WindowMinimized)) AppRestore();
  }
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FormShow();
}

void TFormMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TFormMain::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  // A bar's own repaint (its texts and controls) reaches the window too: it
  // leaves the picture alone.
  const QRect area = event->rect();
  // The update area and the children's geometry are both in window coordinates. An area lying
  // wholly inside the tool bar, for example, ends here; one that reaches into the picture as well
  // goes on to a render.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child != centralWidget() && child->isVisible() && child->geometry().contains(area)) return;
  // The render repaints the panel and may show a message: it runs after this
  // paint, once for any number of paints before it.
  if (formPaintQueued_) return;
  formPaintQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the render, so that a paint arriving during FormPaint can queue the next one
    // instead of being lost.
    formPaintQueued_ = false;
    FormPaint();
  });
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // The state is saved in this query; a refusal would keep the window open and skip the closing
  // steps below.
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  // The main window's close ends the application; Qt's quit closes the other
  // windows, which must not store themselves as switched off.
  ApplicationClosing = true;
  QCoreApplication::quit();
}
