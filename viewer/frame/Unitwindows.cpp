/*
 * Shows the operating system, the processor load and the priority class of the process, and lets
 * the user change that class. A click on a class goes from its button id through
 * NiceOfPriorityClass to SetProcessNice; on refusal, PriorityClassOfNice turns the nice value read
 * beforehand back into the button to select. Both the setting and the reading of the nice value go
 * through replaceable function objects. The system and processor queries are static, and the clock
 * queries share a cached value measured at the first request. ShowCpuLoad has to be fed from
 * outside, as nothing here samples the load.
 */
#include "viewer/frame/Unitwindows.h"

#include <dirent.h>
#include <sys/resource.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/sysinfo/Sysinfo.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Performancegraph.h"
#include "viewer/frame/Unitregistry.h"

namespace sysinfo = platform::sysinfo;

TFormWindows* FormWindows = nullptr;

namespace {
// Indexed by PriorityClass, as are the captions below and the radio button ids, so all three must
// keep the enum's order and its six entries.
constexpr int kNice[] = {-20, -10, -5, 0, 5, 19};
constexpr const char* kClassCaptions[] = {"Realtime", "High",         "Above Normal",
                                          "Normal",   "Below Normal", "Low"};
}  // namespace

int NiceOfPriorityClass(PriorityClass cls) {
  return kNice[int(cls)];
}

PriorityClass PriorityClassOfNice(int nice) {
  int best = 0;
  // The strict comparison leaves a tie with the earlier, higher class: nice -15 is 5 away from
  // both -20 and -10 and gives Realtime. For -7 the distances to -10 and -5 are 3 and 2, so it
  // gives AboveNormal.
  for (int i = 1; i < 6; ++i)
    if (std::abs(kNice[i] - nice) < std::abs(kNice[best] - nice)) best = i;
  return PriorityClass(best);
}

int SetNiceOfEveryThread(int nice) {
  // Linux keeps a nice value per thread: each task of the process gets it, and
  // threads started later inherit it from the one that starts them. A thread
  // that appears during a pass is caught by the next one.
  std::set<long> done;
  // Passes repeat until one finds no thread that is not yet done; the limit of 16 ends the loop
  // even if new threads keep appearing.
  for (int pass = 0; pass < 16; ++pass) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) {
      // Without the task directory only the calling thread is set: id 0 stands for the caller.
      errno = 0;
      return ::setpriority(PRIO_PROCESS, 0, nice) == 0 ? 0 : errno;
    }
    bool found = false;
    int refusal = 0;
    while (const dirent* entry = ::readdir(tasks)) {
      char* end = nullptr;
      const long tid = std::strtol(entry->d_name, &end, 10);
      // Skips "." and "..", which strtol reads as 0, and threads already set in an earlier pass.
      if (tid <= 0 || *end != '\0' || done.count(tid)) continue;
      found = true;
      errno = 0;
      if (::setpriority(PRIO_PROCESS, id_t(tid), nice) == 0) {
        done.insert(tid);
      } else if (errno != ESRCH) {  // a thread that has just ended is no refusal
        // The first refusal ends the whole run once the directory is closed; threads already
        // changed keep the new value.
        refusal = errno;
        break;
      }
    }
    ::closedir(tasks);
    if (refusal != 0) return refusal;
    if (!found) break;
  }
  return 0;
}

std::function<int(int nice)> SetProcessNice = SetNiceOfEveryThread;

std::function<int()> ProcessNice = [] {
  // -1 is a valid nice value as well as the error return, so errno has to be cleared first and
  // tells them apart. A failure counts as 0, which maps to Normal.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  return errno == 0 ? nice : 0;
};

TFormWindows::TFormWindows(QWidget* parent) : QWidget(parent) {
  setObjectName("FormWindows");
  setWindowTitle("Windows");
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  resize(420, 330);
  auto* layout = new QVBoxLayout(this);
  MemoOperatingSystem = new TMemo(this);
  MemoOperatingSystem->setObjectName("MemoOperatingSystem");
  MemoOperatingSystem->setFont(QFont("Courier New"));
  MemoOperatingSystem->setStyleSheet("background-color: #ffffe1; color: black;");
  MemoOperatingSystem->setMaximumHeight(70);
  MemoOperatingSystem->OnDblClick = [this] { MemoOperatingSystemDblClick(); };
  layout->addWidget(MemoOperatingSystem);
  auto* row = new QHBoxLayout;
  GroupBoxCPU = new QGroupBox("CPU 0%", this);
  GroupBoxCPU->setObjectName("GroupBoxCPU");
  auto* cpuLayout = new QVBoxLayout(GroupBoxCPU);
  PerformanceGraphCPU = new TPerformanceGraph(GroupBoxCPU);
  PerformanceGraphCPU->setObjectName("PerformanceGraphCPU");
  ProgressBarCpuLoad = new QProgressBar(GroupBoxCPU);
  ProgressBarCpuLoad->setObjectName("ProgressBarCpuLoad");
  ProgressBarCpuLoad->setRange(0, 100);
  ProgressBarCpuLoad->setValue(0);
  cpuLayout->addWidget(PerformanceGraphCPU, 1);
  cpuLayout->addWidget(ProgressBarCpuLoad);
  row->addWidget(GroupBoxCPU, 1);
  RadioGroupClassPiorrity = new QGroupBox(" Class Piorrity ", this);
  RadioGroupClassPiorrity->setObjectName("RadioGroupClassPiorrity");
  auto* classLayout = new QVBoxLayout(RadioGroupClassPiorrity);
  ClassButtons = new QButtonGroup(this);
  for (int i = 0; i < 6; ++i) {
    auto* button = new QRadioButton(kClassCaptions[i], RadioGroupClassPiorrity);
    ClassButtons->addButton(button, i);
    classLayout->addWidget(button);
  }
  ClassButtons->button(int(PriorityClass::Normal))->setChecked(true);
  QObject::connect(ClassButtons, &QButtonGroup::idClicked,
                   [this](int id) { RadioGroupClassPiorrityClick(id); });
  row->addWidget(RadioGroupClassPiorrity);
  layout->addLayout(row, 1);
  // Diagnostics: hidden, their handlers add the processor's clock and name.
  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("CPU Clock", this);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("CPU", this);
  Button2->setObjectName("Button2");
  for (QPushButton* b : {Button1, Button2}) {
    b->setVisible(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  QObject::connect(Button1, &QPushButton::clicked, [this] { Button1Click(); });
  QObject::connect(Button2, &QPushButton::clicked, [this] { Button2Click(); });
  FormCreate();
}

void TFormWindows::FormCreate() {
  MemoOperatingSystem->Clear();
  MemoOperatingSystem->Add(GetOSDescription(true));
  MemoOperatingSystem->Add(GetOSDescription(false));
}

void TFormWindows::Button1Click() {
  char ghz[32];
  // %g drops trailing zeros, so 3400 MHz reads as 3.4.
  std::snprintf(ghz, sizeof ghz, "%g", GetCpuClockGHz());
  MemoOperatingSystem->Add(std::string("CPU Clock is approx. ") + ghz);
}

void TFormWindows::Button2Click() {
  MemoOperatingSystem->Add("CPU : " + GetCpuName());
}

void TFormWindows::MemoOperatingSystemDblClick() {
  MemoOperatingSystem->Clear();
}

int TFormWindows::RadioGroupClassPiorrityIndex() const {
  return ClassButtons->checkedId();
}

// Moves only the mark: idClicked comes from user clicks, not from setChecked, so going back to the
// old class does not call the handler again.
void TFormWindows::SelectClass(int index) {
  if (QAbstractButton* button = ClassButtons->button(index)) button->setChecked(true);
}

void TFormWindows::RadioGroupClassPiorrityClick(int index) {
  if (index < 0 || index > 5) return;
  // Read before anything is changed, because the clicked button is already checked and the group
  // no longer knows the former class.
  const int current = int(PriorityClassOfNice(ProcessNice()));
  if (PriorityClass(index) == PriorityClass::Realtime &&
      vcl::MessageBox(
          "Selecting Realtime priority may lock all other applications, continue anyway?",
          vcl::kViewerCaption, vcl::MB_OKCANCEL | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) !=
          vcl::IDOK) {
    SelectClass(current);
    return;
  }
  if (const int err = SetProcessNice(NiceOfPriorityClass(PriorityClass(index))); err != 0) {
    // The system's refusal is shown and the class in force stays selected.
    vcl::MessageBox(std::string("The priority class \"") + kClassCaptions[index] +
                        "\" can not be set:\n" + std::strerror(err),
                    vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    SelectClass(current);
  }
}

void TFormWindows::ShowCpuLoad(int percent) {
  // Only the bar is clamped; the caption and the graph get the value as it came, so 104 fills the
  // bar and reads "CPU 104%".
  ProgressBarCpuLoad->setValue(std::clamp(percent, 0, 100));
  GroupBoxCPU->setTitle(QString::fromStdString("CPU " + std::to_string(percent) + "%"));
  PerformanceGraphCPU->DataPoint(Qt::yellow, percent);
}

double CachedCpuClockMHz = 0;

std::string BuiltOSNameLine() {
  const auto kernel = sysinfo::readKernel();
  if (!kernel) return {};
  return kernel->sysname + " " + kernel->machine;
}

std::string BuiltOSVersionLine() {
  const auto kernel = sysinfo::readKernel();
  if (!kernel) return {};
  return "Version " + std::to_string(kernel->major) + "." + std::to_string(kernel->minor) + " " +
         kernel->release + " (Build " + std::to_string(kernel->patch) + ")";
}

bool TFormWindows::GetOSName(std::string& name) {
  const auto release = sysinfo::readOsRelease();
  if (!release) return false;
  name = sysinfo::productName(*release);
  return true;
}

std::string TFormWindows::GetOSDescription(bool nameLine) {
  if (!nameLine) return BuiltOSVersionLine();
  std::string name;
  if (GetOSName(name)) return name;
  return BuiltOSNameLine();
}

bool TFormWindows::IsOSNameContaining(const std::string& text) {
  std::string name;
  // The search is case-sensitive, and an unreadable name counts as not containing the text.
  return GetOSName(name) && name.find(text) != std::string::npos;
}

void MeasureCpuClock() {
  CachedCpuClockMHz = sysinfo::measureCpuClockMHz();
}

double TFormWindows::GetCpuClockGHz() {
  // 0 means not yet measured, so the first caller waits for the measurement and later ones get the
  // cached value.
  if (CachedCpuClockMHz == 0) MeasureCpuClock();
  return CachedCpuClockMHz * 0.001;
}

int TFormWindows::GetCpuClockMHz() {
  if (CachedCpuClockMHz == 0) MeasureCpuClock();
  // Cuts the fraction off instead of rounding: 2999.8 gives 2999.
  return int(CachedCpuClockMHz);
}

std::string TFormWindows::GetCpuName() {
  return TFormRegistry::ReadStringFromKeyDef(platform::registry::Root::LocalMachine,
                                             "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                             "ProcessorNameString", "?");
}

std::string FormatCpuSerialNumberText(unsigned leaf1Eax, unsigned leaf1Edx, unsigned leaf3Ecx,
                                      unsigned leaf3Edx) {
  if ((leaf1Edx & (1u << 18)) == 0) return "Serial number not Enabled";
  char text[96];
  // The groups run from leaf 1 EAX through leaf 3 EDX to ECX, so EDX is printed before ECX
  // although the parameters have them the other way round. Each is padded to eight digits: 0x673
  // prints as 00000673. The longest text takes 48 characters, which the buffer holds.
  std::snprintf(text, sizeof text, "Flags: %X\nSerial: %.08X%.08X%.08X", leaf1Edx, leaf1Eax,
                leaf3Edx, leaf3Ecx);
  return text;
}

std::string GetCpuSerialNumberText() {
  sysinfo::CpuidRegisters leaf1, leaf3;
  if (!sysinfo::cpuid(1, &leaf1)) return "Serial number not Enabled";
  // When leaf 3 cannot be read its registers count as zero, so with bit 18 set the text still
  // appears, its last two groups all zeros.
  if (!sysinfo::cpuid(3, &leaf3)) leaf3 = {};
  return FormatCpuSerialNumberText(leaf1.eax, leaf1.edx, leaf3.ecx, leaf3.edx);
}
