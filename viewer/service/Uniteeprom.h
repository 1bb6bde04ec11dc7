// TFormEEPROM (global FormEEPROM): the service window of the sensor-shift
// camera's configuration. It holds the viewer's only copy of the camera's
// configuration image and of the descriptor table, shows them in three grids,
// keeps the movement-table builder's settings in edits backed by the settings
// store, and performs every transfer of the configuration between the viewer
// and the camera: upload with its checksum test, commit and download, backup
// files and their restore. The calibration report, the information file and
// the movement-direction check are its operations too.
//
//   viewer/service/Uniteeprom.cpp        the window, transfers, backup and restore
//   viewer/service/Uniteepromreport.cpp  report, information file, identity texts
//   viewer/service/Uniteepromscheme.cpp  direction check, movement-scheme upgrade
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "sensorshift/EepromImage.h"
#include "viewer/camera/Qvcamrecords.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TMemo;

// ---- Module state of the unit (main thread)
extern sensorshift::PwmTableDesc PwmTableDesc;
extern std::uint16_t FpgaDelayD0;   // settle values of the movement rows
extern std::uint16_t FpgaDelayD01;
extern bool MonochromeConfirmed;  // the monochrome prompt was answered OK once this run
// The module state as a fresh program has it (tests).
void ResetEepromModuleState();

// The marker word a commit writes while "Real Quenfor :-)" is checked.
inline constexpr std::uint16_t RealConfigMarker = 0x5AA5;
// Rows of the three grids (heading included).
inline constexpr int PwmGridRows = 311;  // image rows 0 ... 309
inline constexpr int ScratchGridRows = 64;  // image rows 130 ... 192
inline constexpr int DescGridRows = 19;
// A line of the information file and the log between sections.
inline constexpr std::size_t InfoRuleLength = 67;

// ---- Pure logic of the window

// The text of an edit as a decimal integer; `def` when it is not one.
int EditInteger(std::string_view text, int def);
// A delay edit's number as the module value takes it: 16 bits, above 31,250 limited to it.
std::uint16_t LimitDelay(int value);
// "D0=15ms (x2)" and "D01=160ms".
std::string DelayD0LabelText(std::uint16_t d0);
std::string DelayD01LabelText(std::uint16_t d01);

// The six cells of an image row as the PWM grid shows them: x0, y0, x1, y1, d0, d01.
std::vector<std::string> RowCells(const sensorshift::PwmTableRow& row);
// A PWM-grid row's cells back into a movement row (each cell's decimal number,
// 0 when it is not one, stored in 16 bits).
sensorshift::PwmTableRow CellsToRow(const std::vector<std::string>& cells);
// The descriptor grid's columns Cmd, flag and first row: 6 and 4 hexadecimal
// digits and a decimal number.
std::vector<std::string> DescriptorCells(const sensorshift::PwmTableDescEntry& entry);

// Direction flags of the raster tables: bit 0 when row 0's x1 is above row 1's,
// bit 1 when row 0's y1 is above row 2's (equal values count as increasing).
int MovementDirectionFlags(const sensorshift::EepromImage& image);
// The memo lines of the direction check.
std::vector<std::string> ScrutinizeLines(int flags);
// The question of the movement-scheme upgrade for flags 1 ... 3.
std::string MovementSchemeQuestion(int flags);

// The lines of the calibration report. Writes 0 into the image's byte 1,795
// (the last byte of the version text) before reading it. `random` gives the
// values 0 ... 65,534 of the two extra lines.
std::vector<std::string> CalibrationReportLines(sensorshift::EepromImage& image,
                                                std::uint16_t d0, std::uint16_t d01,
                                                bool withExtraLines,
                                                const std::function<int()>& random);

// The information file's text with CR LF line breaks. report: the report's
// lines (none for a camera that is not a sensor-shift camera); grids: the rows
// of the PWM and descriptor grids, heading included.
std::string InformationText(const std::string& modelName,
                            const std::optional<std::vector<std::string>>& report,
                            const std::string& cameraInformation,
                            const std::vector<std::vector<std::string>>& pwmGrid,
                            const std::vector<std::vector<std::string>>& descGrid);

// Writes the image as a backup file: under a temporary name beside fileName,
// renamed into place; false on any failure, with nothing left under either
// name.
bool SaveEepromBackupFile(const std::string& fileName, const sensorshift::EepromImage& image);

// The name an existing backup is renamed to: its folder, its base name, the
// counter as two upper-case hexadecimal digits and ".CFG".
std::string BackupRenameName(const std::string& chosen, int counter);
// The first of those names (counter 00 ... FF) for which `exists` is false;
// none when all 256 exist.
std::optional<std::string> FreeBackupRenameName(const std::string& chosen,
                                               const std::function<bool(const std::string&)>& exists);

// Why a restored image must not be written to a camera: its checksum does not
// match, or a final PWM value of a movement row lies above 1,023. "" when it may.
std::string RestoredImageFault(const sensorshift::EepromImage& image);

// Whether the current camera is monochrome: its colour format (property 80)
// truncates to 0. A camera that does not answer counts as colour.
bool IsMonochromeCamera();

class TFormEEPROM : public QWidget {
 public:
  explicit TFormEEPROM(QWidget* parent = nullptr);

  void FormCreate();

  // ---- Image and descriptor table
  std::uint16_t ComputeChecksum();
  bool InitDescriptorTable();
  // Reads the image and the descriptor table from the current camera; the
  // grids show the result. False when the image could not be read: the window
  // keeps its previous image and says so.
  bool UploadFromCamera();
  void ShowTables();
  void CalculateAndShow();
  // The commit and the write; false when nothing or not all was written.
  bool DownloadToCamera(bool stampDate, bool ask, bool silent);
  bool WriteImageAndDescriptors(QvcamHandle camera, bool silent);
  // Writes the image as a backup file; false when the file could not be written.
  bool SaveImageToFile(const std::string& fileName);
  void GridToImage();

  // ---- Movement-table builder on the window's image
  bool FindPwmForShift(double wantX, double wantY, sensorshift::EepromImage& image, double& pwmX,
                       double& pwmY);
  bool ApplyMagicCoef(sensorshift::EepromImage& image, int p);
  bool ZeroFirstPhaseX(sensorshift::EepromImage& image);
  bool CalculatePwmTable(sensorshift::EepromImage& image, bool convert, int baseX, int baseY,
                         int actX, int actY, int xtalkX2Y, int xtalkY2X);
  bool BuildPwmTable();

  // ---- Report, information file, identity (Uniteepromreport.cpp)
  std::vector<std::string> GetCalibrationReport(bool withExtraLines);
  // False when the file could not be written.
  bool SaveInfoFile(const std::string& fileName);
  bool ReadIdentStrings(std::string& date, std::string& swVersion);

  // ---- Direction check and upgrade (Uniteepromscheme.cpp)
  // The direction flags of the camera's tables, stored as "DirPWMXY"; -1 (and
  // nothing stored) when the camera's image could not be read.
  int Scrutinize();
  int CheckMovementScheme();
  bool RecalculateAndDownload();

  // ---- Handlers
  void BitBtnUploadFromEEPROMClick();
  void BitBtnDownloadToEEPROMClick();
  void BitBtnSaveClick();
  void BitBtnLoadClick();
  void BitBtnDisassembleClick();
  void BitBtnClearTableClick();
  void BitBtnClearAllClick();
  void BitBtnCalculateClick();
  void BitBtnTestClick();
  void CheckBoxHexViewClick();
  void Memo1DblClick();
  void Editd0Change();
  void Editd01Change();

  // The window's image (the viewer's only copy).
  sensorshift::EepromImage EepromImage;

  QTableWidget* StringGridTableEEPROM = nullptr;  // "PWM Table"
  QTableWidget* StringGridDescEEPROM = nullptr;   // "Descriptor List"
  QTableWidget* StringGridScratch = nullptr;      // "General Purpose NV Table"
  QLineEdit* Editd0 = nullptr;
  QLabel* Labeld0 = nullptr;
  QLineEdit* Editd01 = nullptr;
  QLabel* Labeld01 = nullptr;
  QPushButton* BitBtnUploadFromEEPROM = nullptr;
  QPushButton* BitBtnDownloadToEEPROM = nullptr;
  QPushButton* BitBtnSave = nullptr;
  QPushButton* BitBtnLoad = nullptr;
  QPushButton* BitBtnDisassemble = nullptr;
  QPushButton* BitBtnClearTable = nullptr;
  QPushButton* BitBtnClearAll = nullptr;
  QPushButton* BitBtnCalculate = nullptr;
  QPushButton* BitBtnTest = nullptr;
  QPushButton* BitBtnUpdateAll = nullptr;
  QCheckBox* CheckboxConvert = nullptr;
  QCheckBox* CheckBoxHexView = nullptr;
  QCheckBox* CheckBoxInvX = nullptr;
  QCheckBox* CheckBoxInvY = nullptr;
  QLabel* LabelMagicBraskCoef = nullptr;
  QLineEdit* EditMagicBraskCoef = nullptr;
  QLabel* LabelMagicBraskActuator = nullptr;
  QLineEdit* EditMagicBraskActuatorX = nullptr;
  QLineEdit* EditMagicBraskActuatorY = nullptr;
  QLabel* LabelMagicBase = nullptr;
  QLineEdit* EditMagicBase = nullptr;
  QLineEdit* EditMagicBase2 = nullptr;
  QGroupBox* GroupBoxActuatorXTalk = nullptr;
  QLineEdit* EditXTalkX2Y = nullptr;
  QLineEdit* EditXTalkY2X = nullptr;
  QCheckBox* CheckBoxUse = nullptr;
  QLineEdit* EditMagicEliminateCross = nullptr;
  QLabel* LabelCTO = nullptr;
  QLineEdit* EditCTOX = nullptr;
  QLineEdit* EditCTOY = nullptr;
  TMemo* Memo1 = nullptr;
  TMemo* MemoInfo = nullptr;  // hidden
  vcl::FileDialog SaveDialog1;
  vcl::FileDialog OpenDialog1;

 private:
  void ShowGridRow(QTableWidget* grid, int gridRow, int imageRow);
  std::vector<std::vector<std::string>> GridTexts(QTableWidget* grid) const;
  bool showing_ = false;  // the grids are being filled by the program
};

extern TFormEEPROM* FormEEPROM;
