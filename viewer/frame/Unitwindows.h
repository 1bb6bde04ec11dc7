// The "Windows" window TFormWindows (global FormWindows): the operating
// system, the processor load graph and the process priority class; and its
// operating-system and processor queries, which use no instance data and may
// be called at any time on the main thread.
//
// On Linux the product name is the distribution's name from os-release
// ("Debian GNU/Linux 12 (bookworm)"); the built name line is the kernel's name
// and machine ("Linux x86_64"), the version line "Version <major>.<minor>
// <release> (Build <patch>)".
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QGroupBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class TMemo;
class TPerformanceGraph;

// The priority classes of the radio group, in its order.
enum class PriorityClass { Realtime = 0, High, AboveNormal, Normal, BelowNormal, Idle };
// The nice value that stands for a class.
int NiceOfPriorityClass(PriorityClass cls);
// The class whose nice value is nearest to a nice value.
PriorityClass PriorityClassOfNice(int nice);
// Sets the nice value of every thread of the process: 0 or the errno of the
// refusal.
int SetNiceOfEveryThread(int nice);
// SetNiceOfEveryThread; tests replace it.
extern std::function<int(int nice)> SetProcessNice;
extern std::function<int()> ProcessNice;

class TFormWindows : public QWidget {
 public:
  explicit TFormWindows(QWidget* parent = nullptr);

  void FormCreate();
  void MemoOperatingSystemDblClick();
  void RadioGroupClassPiorrityClick(int index);
  // Hidden diagnostics: the processor's clock and name into the memo.
  void Button1Click();
  void Button2Click();
  // The processor load of the last sample into the bar, the caption and the graph.
  void ShowCpuLoad(int percent);
  int RadioGroupClassPiorrityIndex() const;

  TMemo* MemoOperatingSystem = nullptr;
  QGroupBox* GroupBoxCPU = nullptr;
  TPerformanceGraph* PerformanceGraphCPU = nullptr;
  QProgressBar* ProgressBarCpuLoad = nullptr;
  QGroupBox* RadioGroupClassPiorrity = nullptr;
  QButtonGroup* ClassButtons = nullptr;
  QPushButton* Button1 = nullptr;  // "CPU Clock", hidden
  QPushButton* Button2 = nullptr;  // "CPU", hidden

  // nameLine: the product name when GetOSName succeeds, else the built name
  // line; otherwise the version line. "" when the system cannot be asked.
  static std::string GetOSDescription(bool nameLine);
  // False when the system's release information cannot be read.
  static bool GetOSName(std::string& name);
  static bool IsOSNameContaining(const std::string& text);

  static double GetCpuClockGHz();
  static int GetCpuClockMHz();
  // The processor's name as the registry answers it, "?" when unknown.
  static std::string GetCpuName();

 private:
  void SelectClass(int index);
};
extern TFormWindows* FormWindows;

// The built name and version lines of the operating-system description.
std::string BuiltOSNameLine();
std::string BuiltOSVersionLine();

// Measures and caches the processor clock (about half a second, once per process).
void MeasureCpuClock();
// The cached clock in MHz, 0 until measured; tests may preset it.
extern double CachedCpuClockMHz;

// "Flags: %X\nSerial: %.08X%.08X%.08X" when the processor offers a serial
// number (CPUID leaf 1, EDX bit 18), else "Serial number not Enabled".
std::string GetCpuSerialNumberText();
std::string FormatCpuSerialNumberText(unsigned leaf1Eax, unsigned leaf1Edx, unsigned leaf3Ecx,
                                      unsigned leaf3Edx);
