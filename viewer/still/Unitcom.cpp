/*
 * Finds the first parallel port when the form is built, keeps its base address in a global and
 * sends bytes there on request. FormCreate runs the detection once the widgets exist, and the
 * resulting line is both logged and kept as text. The Detect button only fills the list and leaves
 * the stored address alone.
 */
#include "viewer/still/Unitcom.h"

#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/ports/Ports.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitapplicationinfo.h"

namespace ports = platform::ports;

TFormCOM* FormCOM = nullptr;
std::uint16_t Lpt1BaseAddress = 0;
std::string Lpt1DetectionText;

namespace {

// Pads to at least three digits: 0x60 gives "060" and 0x378 gives "378". Four digits also fit.
std::string Hex3(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%03X", unsigned(value));
  return text;
}

}  // namespace

// A nonzero base wins over the error code, which only tells a failure from an absent port.
std::string DetectionLogLine(int n, std::uint16_t base, int error) {
  const std::string port = "LPT" + std::to_string(n);
  if (base != 0) return port + " found at: 0x" + Hex3(base);
  return port + (error != 0 ? " Error" : " Absent");
}

std::string PortListLine(int n, std::uint16_t base, int error) {
  const std::string port = "LPT " + std::to_string(n) + ": ";
  if (base != 0) return port + Hex3(base) + "H";
  return port + (error != 0 ? "Error" : "absent");
}

TFormCOM::TFormCOM(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("FormCOM");
  setWindowTitle("COM");
  LabelNTPortVersion = new QLabel(this);
  LabelNTPortVersion->setObjectName("LabelNTPortVersion");
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  SpeedButtonDetectComPorts = new QToolButton(this);
  SpeedButtonDetectComPorts->setObjectName("SpeedButtonDetectComPorts");
  SpeedButtonDetectComPorts->setText("Detect");
  QObject::connect(SpeedButtonDetectComPorts, &QToolButton::clicked,
                   [this] { SpeedButtonDetectComPortsClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LabelNTPortVersion);
  layout->addWidget(ListBox1, 1);
  layout->addWidget(SpeedButtonDetectComPorts);
  FormCreate();
}

void TFormCOM::FormCreate() {
  // Puts the caption before the title set in the constructor, so a second call would add it twice.
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
  LabelNTPortVersion->setText(QString("NTPort v.%1").arg(ports::libraryVersion()));
  DetectLpt1();
}

void TFormCOM::DetectLpt1() {
  Lpt1BaseAddress = ports::parallelPortBase(1);
  // Read straight after the port query, before another port call is made.
  const int error = ports::lastError();
  std::string line = DetectionLogLine(1, Lpt1BaseAddress, error);
  // No port on this computer: the stage drives a simulated one.
  if (Lpt1BaseAddress != 0 && ports::isSimulated(1)) line += " (simulated)";
  Lpt1DetectionText = line;
  LogLine(line);
}

// With no port the byte is dropped silently.
void TFormCOM::WriteByte(BYTE value) {
  if (Lpt1BaseAddress != 0) ports::writePort(Lpt1BaseAddress, value);
}

void TFormCOM::SpeedButtonDetectComPortsClick() {
  ListBox1->clear();
  for (int n = 1; n <= ports::kMaxParallelPorts; ++n) {
    // Queried in its own statement, because the order in which arguments are evaluated is not
    // fixed and lastError must come second.
    const std::uint16_t base = ports::parallelPortBase(n);
    ListBox1->addItem(QString::fromStdString(PortListLine(n, base, ports::lastError())));
  }
}
