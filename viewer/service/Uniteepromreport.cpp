// The calibration report, the information file and the identity texts of the
// EEPROM window.
#include <chrono>
#include <random>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "sensorshift/Extended80.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/service/Uniteeprom.h"

namespace ss = sensorshift;
namespace cal = sensorshift::calib;

namespace {

std::string Fixed(double value, int precision, int decimals) {
  return FloatToFixedPrecisionText(value, precision, decimals);
}

// The mask keeps the low 16 bits, so the text is always four digits and fits the buffer with its
// end mark: 0x12345 gives "2345".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

std::string Rule() {
  return std::string(InfoRuleLength, '-');
}

}  // namespace

// Builds the report as separate lines from the image and the two delay values. The image is taken
// by reference and changed, and the number of lines varies: some are left out depending on
// withExtraLines, the slopes and the fast modes.
std::vector<std::string> CalibrationReportLines(ss::EepromImage& image, std::uint16_t d0,
                                                std::uint16_t d01, bool withExtraLines,
                                                const std::function<int()>& random) {
  // Puts a zero in the last byte of the version field before swVersion() reads it below. The write
  // lands in the caller's image, so after GetCalibrationReport the window's EepromImage has it
  // too.
  image.bytes[cal::SwVersion + cal::SwVersionSize - 1] = 0;
  std::vector<std::string> lines;
  lines.push_back("Last Camera Calibration : " + image.calibrationDate());
  lines.push_back(" SW : " + image.swVersion());
  lines.push_back(" Q(x:y) : (" + Fixed(image.f32(cal::QX), 7, 4) + ":" +
                  Fixed(image.f32(cal::QY), 7, 4) + ")");
  // Joins one polynomial's terms on a line, two spaces apart. The terms are stored as packed
  // 80-bit numbers, so UnpackExtended80 gets the start of the block and the term's index instead
  // of a plain f64 read.
  auto coefficients = [&](const char* name, std::size_t offset) {
    std::string line = std::string(" ") + name + " : ";
    for (int i = 0; i < cal::kPolynomialTerms; ++i) {
      if (i) line += "  ";
      line += Fixed(ss::UnpackExtended80(image.data() + offset, i), 7, 5);
    }
    lines.push_back(line);
  };
  coefficients("PFX", cal::PFX);
  coefficients("PFY", cal::PFY);
  // These two lines take nothing from the image: their six numbers each come from random, or are
  // zeros when the function is empty.
  if (withExtraLines) {
    for (const char* name : {" SSX : ", " SSY : "}) {
      std::string line = name;
      for (int i = 0; i < 6; ++i) {
        if (i) line += "  ";
        line += Fixed(random ? random() : 0, 7, 5);
      }
      lines.push_back(line);
    }
  }
  auto lms = [&](char axis, std::size_t slopeAt, std::size_t interceptAt) {
    const double slope = image.f64(slopeAt);
    lines.push_back(std::string(" LMS ") + axis + " Calibration : " + Fixed(slope, 7, 5) + "  " +
                    Fixed(image.f64(interceptAt), 7, 5));
    // The test keeps the division away from a zero slope. A slope that is negative or not above
    // 0.00001 gives no CF line at all; a slope of 0.5 gives 20 / 0.5 = 40.
    if (slope > 0.00001) lines.push_back(std::string(" CF") + axis + " = " + Fixed(20 / slope, 7, 5));
  };
  lms('X', cal::LmsXSlope, cal::LmsXIntercept);
  lms('Y', cal::LmsYSlope, cal::LmsYIntercept);
  auto i16 = [&](std::size_t at) { return std::to_string(image.i16(at)); };
  lines.push_back(" CX2Y = " + i16(cal::CX2Y) + "ppm" + " CY2X = " + i16(cal::CY2X) + "ppm");
  // Multiplying before the integer division keeps small values: 1 gives 1000 / 60 = 16, where
  // dividing first would give 0. The result is cut toward zero, so -1 gives -16.
  lines.push_back(" EX2Y = " + std::to_string(image.i16(cal::EX2Y) * 1000 / 60) + "ppm" +
                  " EY2X = " + std::to_string(image.i16(cal::EY2X) * 1000 / 60) + "ppm");
  lines.push_back(" MBX = " + i16(cal::MBX) + "pct" + " MBY = " + i16(cal::MBY) + "pct");
  lines.push_back(" MAX = " + i16(cal::MAX) + "pct" + " MAY = " + i16(cal::MAY) + "pct");
  auto u16 = [&](std::size_t at) { return std::to_string(image.u16(at)); };
  lines.push_back(" PWMX = [" + u16(cal::PwmXMin) + ".." + u16(cal::PwmXMax) + "]");
  lines.push_back(" PWMY = [" + u16(cal::PwmYMin) + ".." + u16(cal::PwmYMax) + "]");
  lines.push_back(" Valid = " + u16(cal::Valid));
  // The delays are shown in milliseconds and as the raw word: a d0 of 100 is 5 ms (0x0064), and in
  // the next line a d01 of 1000 is 16 ms (0x03E8).
  lines.push_back(" D0  = " + FloatToGeneralText(d0 * 0.05, 4) + "ms (0x" + Hex4(d0) + ")");
  lines.push_back(" D01 = " + FloatToGeneralText(d01 * 0.016, 4) + "ms (0x" + Hex4(d01) + ")");
  // 12345 is the one value that leaves this line out.
  if (image.fastModes() != 12345) lines.push_back(" FastModes = 0x" + Hex4(image.fastModes()));
  return lines;
}

// Collects the whole text first, with line ends written partly as the mark "%0A" and partly as
// real breaks, and unifies them in one pass at the end. Without a report, the first rule and the
// report block are both missing.
std::string InformationText(const std::string& modelName,
                            const std::optional<std::vector<std::string>>& report,
                            const std::string& cameraInformation,
                            const std::vector<std::vector<std::string>>& pwmGrid,
                            const std::vector<std::vector<std::string>>& descGrid) {
  const std::string br = "%0A";
  std::string text = modelName + br;
  if (report) {
    text += Rule() + br;
    for (const std::string& line : *report) text += line + "\r\n";
  }
  text += cameraInformation;
  text += br + Rule() + br + br + "PWM Table" + br;
  // Each cell is followed by two spaces, the last one of a row included, and each row ends with a
  // mark.
  auto grid = [&](const std::vector<std::vector<std::string>>& rows) {
    for (const auto& row : rows) {
      for (const std::string& cell : row) text += cell + "  ";
      text += br;
    }
  };
  grid(pwmGrid);
  text += Rule() + br + br + "Desc Table" + br;
  grid(descGrid);
  text += Rule();
  // Every mark becomes a line break, those of the camera text included.
  std::string out;
  out.reserve(text.size());
  // Only the exact three characters of the mark are replaced, so breaks already present pass
  // through: "A%0AB" becomes A, a break and B. Near the end, compare looks at the shorter rest,
  // which cannot match, so it never reads past the text.
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, br.size(), br) == 0) {
      out += "\r\n";
      i += br.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::vector<std::string> TFormEEPROM::GetCalibrationReport(bool withExtraLines) {
  // One generator per report, seeded from the clock before its first value.
  std::mt19937 generator(
      unsigned(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  // Both ends are included, so 65534 can occur and 65535 cannot.
  std::uniform_int_distribution<int> values(0, 65534);
  // The lambda refers to the local generator and distribution. That holds because
  // CalibrationReportLines calls it only while it runs and does not keep it.
  return CalibrationReportLines(EepromImage, FpgaDelayD0, FpgaDelayD01, withExtraLines,
                                [&] { return values(generator); });
}

// Reports on the image the window already holds; nothing is read from the camera here.
void TFormEEPROM::BitBtnDisassembleClick() {
  Memo1->Clear();
  for (const std::string& line : GetCalibrationReport(true)) Memo1->Add(line);
}

bool TFormEEPROM::SaveInfoFile(const std::string& fileName) {
  std::optional<std::vector<std::string>> report;
  // Only model 160 gets a report. The upload comes first because GetCalibrationReport works on the
  // image in memory.
  if (CameraModelId == 160) {
    UploadFromCamera();
    report = GetCalibrationReport(true);
  }
  const std::string model = FormMain ? FormMain->CameraModelName(CameraModelId, true) : "";
  const std::string information = FormMain ? FormMain->CameraInformationText() : "";
  // The tables go into the text by way of the grids, so the grids have to be shown before
  // GridTexts reads them.
  ShowTables();
  const std::string text = InformationText(model, report, information,
                                           GridTexts(StringGridTableEEPROM),
                                           GridTexts(StringGridDescEEPROM));
  // The memo holds the text's lines; the file ends with a line break like a saved memo.
  MemoInfo->Clear();
  std::string file;
  std::size_t start = 0;
  // Testing with <= also keeps an empty last line. The last piece sets start to size + 2, which
  // ends the loop: for "A\r\nB", of size 4, start runs 0, 3, 6.
  while (start <= text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    MemoInfo->Add(line);
    file += line + "\r\n";
    start = end + 2;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  // An empty name counts as not written and skips the file call, for which 0 means success. By now
  // the memo is filled, so the text can be seen even when writing fails.
  const bool written = !fileName.empty() &&
                       platform::win::writeFileAtomic(fileName, std::span(bytes, file.size())) == 0;
  if (!written)
    vcl::MessageBox("The information file " + fileName + " could not be written.",
                    vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  return written;
}

// Both strings are set only when true is returned. The descriptor query must succeed before the
// upload is tried; the size it gives is not used.
bool TFormEEPROM::ReadIdentStrings(std::string& date, std::string& swVersion) {
  ULONG size = 0;
  if (!WrapBrcam || !WrapBrcam->GetPwmTableDescPtr(0, &size)) return false;
  if (!UploadFromCamera()) return false;
  date = EepromImage.calibrationDate();
  swVersion = EepromImage.swVersion();
  return true;
}
