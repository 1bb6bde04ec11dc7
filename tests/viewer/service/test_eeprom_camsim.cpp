// The EEPROM window, its backup files, its report and the movement-direction
// check against the simulated model-160 camera, through the real camera library.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "tests/viewer/service/ServiceFixture.h"
#include "viewer/frame/Memo.h"

namespace {

namespace ss = sensorshift;
namespace cal = sensorshift::calib;
namespace brcam = platform::brcamapi;

class EepromTest : public ServiceFixture {};

std::vector<std::uint8_t> ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(EepromTest, UploadEditDownloadAndReadBack) {
  StartOn("160c:1234567");
  const ss::EepromImage factory = CameraImage();
  // The start-up's direction check read the camera: the window shows its tables.
  EXPECT_EQ(FormEEPROM->EepromImage, factory);
  QTableWidget* grid = FormEEPROM->StringGridTableEEPROM;
  EXPECT_EQ(grid->rowCount(), 310);
  EXPECT_EQ(Cell(grid, 3, 0), "3");
  EXPECT_EQ(Cell(grid, 3, 3), std::to_string(factory.row(3).x1));
  EXPECT_EQ(Cell(grid, 3, 6), std::to_string(factory.row(3).d01));
  EXPECT_EQ(Cell(FormEEPROM->StringGridDescEEPROM, 4, 1), "000021");
  EXPECT_EQ(Cell(FormEEPROM->StringGridDescEEPROM, 4, 3), "196");
  EXPECT_EQ(Cell(FormEEPROM->StringGridScratch, 0, 3), std::to_string(factory.row(130).x1));
  EXPECT_EQ(FormEEPROM->Labeld01->text().toStdString(), "D01=160ms");

  // A typed cell goes into the image; the download writes it with a fresh checksum.
  grid->item(4, 3)->setText("321");
  EXPECT_EQ(FormEEPROM->EepromImage.row(4).x1, 321);
  FormEEPROM->BitBtnDownloadToEEPROM->click();
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Download configuration to camera.\nThis process may take "
                                      "a while - and your system may look frozen\nYou will be "
                                      "notified when complete...",
                                      "Configuration download complete"}));
  const ss::EepromImage written = CameraImage();
  EXPECT_EQ(written.row(4).x1, 321);
  EXPECT_TRUE(ss::ChecksumMatches(written));
  EXPECT_EQ(written.u16(cal::SerialNo), kSerial & 0xFFFF);
  EXPECT_EQ(written.fastModes(), 0x001F);
  const auto programs = brcam::journalOf("ProgramEepromWithQvParams");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].value("timing1"), 44);  // the low byte of D0 = 300
  EXPECT_EQ(programs[0].value("timing2"), 10000);
  EXPECT_EQ(programs[0].value("size"), 3888);
  // The camera's descriptor table was up to date: not written, no re-plug question.
  EXPECT_TRUE(brcam::journalOf("WritePwmTableDescToEeprom").empty());

  // Read back: the window holds what the camera holds.
  FormEEPROM->EepromImage = ss::EepromImage{};
  FormEEPROM->BitBtnUploadFromEEPROM->click();
  EXPECT_EQ(FormEEPROM->EepromImage, written);
  EXPECT_EQ(Cell(grid, 4, 3), "321");
  EXPECT_EQ(FormEEPROM->Memo1->Lines().back(), "EEPROM upload complete ....");
}

TEST_F(EepromTest, BackupAndRestoreRoundTripLeavesTheCameraUnchanged) {
  StartOn("160c:1234567");
  const ss::EepromImage factory = CameraImage();
  const auto descriptor = CameraDescriptor();
  const std::string backup = path("work/eeprom1234567.cfg");
  AnswerFileDialogs(backup);
  FormEEPROM->BitBtnSave->click();
  // The dialog offered the camera's name; the file is magic, version, image.
  const auto dialogs = vcl::RecordedMessages();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().fileName, "eeprom1234567.cfg");
  EXPECT_EQ(dialogs.back().filter, "CFG|*.cfg|All files (*.*)|*.*");
  const std::vector<std::uint8_t> file = ReadBytes(backup);
  ASSERT_EQ(file.size(), 3896u);
  EXPECT_EQ((std::vector<std::uint8_t>(file.begin(), file.begin() + 8)),
            (std::vector<std::uint8_t>{0x60, 0x12, 0x12, 0x00, 1, 0, 0, 0}));
  EXPECT_TRUE(std::equal(factory.bytes.begin(), factory.bytes.end(), file.begin() + 8));

  // Another backup under the same name: the first is renamed beside it.
  FormEEPROM->BitBtnSave->click();
  EXPECT_EQ(ReadBytes(path("work/eeprom123456700.CFG")), file);
  FormEEPROM->BitBtnSave->click();
  EXPECT_EQ(ReadBytes(path("work/eeprom123456701.CFG")), file);
  EXPECT_EQ(FormEEPROM->Memo1->Lines().back(),
            "Existing " + backup + " Renamed to " + path("work/eeprom123456701.CFG") + ")...");

  // The camera is changed: table 1 cleared and downloaded.
  FormEEPROM->BitBtnClearTable->click();
  FormEEPROM->BitBtnDownloadToEEPROM->click();
  ASSERT_EQ(CameraImage().row(2).x1, 0);

  // Restore: the backup goes back into the camera, byte for byte.
  vcl::ClearRecordedMessages();
  FormEEPROM->BitBtnLoad->click();
  EXPECT_EQ(CameraImage(), factory);
  EXPECT_EQ(CameraDescriptor(), descriptor);
  EXPECT_EQ(FormEEPROM->Memo1->Lines().back(), "EEPROM download complete ....");
  const auto lines = FormEEPROM->Memo1->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), backup + " loaded ...."), lines.end());
}

TEST_F(EepromTest, RestoreRefusesDamagedAndAsksForeignFiles) {
  StartOn("160c:1234567");
  const ss::EepromImage factory = CameraImage();
  std::vector<std::uint8_t> file(8 + 3888);
  const auto header = ss::EncodeBackupFile(factory);
  std::copy(header.begin(), header.end(), file.begin());

  // A byte of table 1 changed after the checksum was taken.
  std::vector<std::uint8_t> damaged = file;
  damaged[8 + 20] ^= 0x01;
  WriteBytes(path("work/damaged.cfg"), damaged);
  AnswerFileDialogs(path("work/damaged.cfg"));
  FormEEPROM->BitBtnLoad->click();
  ASSERT_EQ(vcl::RecordedMessages().size(), 2u);  // the open dialog, then the warning
  const vcl::Message warning = vcl::RecordedMessages()[1];
  EXPECT_EQ(warning.text.rfind("The configuration in " + path("work/damaged.cfg") +
                                   " is damaged:\nIts checksum is wrong",
                               0),
            0u);
  EXPECT_EQ(warning.flags, vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  EXPECT_TRUE(brcam::journalOf("ProgramEepromWithQvParams").empty());
  EXPECT_EQ(FormEEPROM->EepromImage, factory);

  // Refused files: not ours, wrong version, too short.
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* log;
  };
  std::vector<std::uint8_t> version = file;
  version[4] = 2;
  const Case cases[] = {{std::vector<std::uint8_t>(3896, 0), " is not an Zenthe file type...."},
                        {version, " is wrong version...."},
                        {std::vector<std::uint8_t>(file.begin(), file.begin() + 3000),
                         " is wrong size...."}};
  for (const Case& c : cases) {
    WriteBytes(path("work/refused.cfg"), c.bytes);
    AnswerFileDialogs(path("work/refused.cfg"));
    FormEEPROM->BitBtnLoad->click();
    EXPECT_EQ(FormEEPROM->Memo1->Lines().back(), path("work/refused.cfg") + c.log);
  }
  EXPECT_TRUE(brcam::journalOf("ProgramEepromWithQvParams").empty());

  // A file from another camera is used only when the user agrees, and then gets
  // this camera's serial number.
  ss::EepromImage foreign = factory;
  foreign.setU16(cal::SerialNo, 4242);
  ss::PwmTableRow row = foreign.row(1);
  row.x1 = 500;
  foreign.setRow(1, row);
  ss::StoreChecksum(foreign);
  ASSERT_TRUE(SaveEepromBackupFile(path("work/foreign.cfg"), foreign));
  AnswerFileDialogs(path("work/foreign.cfg"));
  vcl::ClearRecordedMessages();
  SetAnswer([](const vcl::Message& m) {
    return m.text.rfind("The configuration seems", 0) == 0 ? vcl::IDNO : vcl::IDOK;
  });
  FormEEPROM->BitBtnLoad->click();
  EXPECT_TRUE(HasMessageStartingWith("The configuration seems to be from a camera having serial "
                                     "no 4242\nThis camera has serial no " +
                                     std::to_string(kSerial & 0xFFFF) + "\nContinue anyway?"));
  EXPECT_TRUE(brcam::journalOf("ProgramEepromWithQvParams").empty());
  SetAnswer(nullptr);
  FormEEPROM->BitBtnLoad->click();
  EXPECT_EQ(CameraImage().row(1).x1, 500);
  EXPECT_EQ(CameraImage().u16(cal::SerialNo), kSerial & 0xFFFF);
}

TEST_F(EepromTest, FailedTransfersAreReportedAndKeepTheImage) {
  StartOn("160c:1234567");
  const ss::EepromImage held = FormEEPROM->EepromImage;
  WrapBrcam->CameraClose(0);
  vcl::ClearRecordedMessages();
  FormEEPROM->BitBtnUploadFromEEPROM->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                "The camera configuration could not be read.\nThe window keeps "
                                "the configuration it held before."});
  EXPECT_EQ(FormEEPROM->EepromImage, held);
  EXPECT_EQ(FormEEPROM->Memo1->Lines().back(),
            "EEPROM upload failed, the previous configuration is kept ....");
  // The download that cannot write says so and fails.
  vcl::ClearRecordedMessages();
  EXPECT_FALSE(FormEEPROM->DownloadToCamera(false, true, false));
  EXPECT_EQ(MessageTexts().back(), "PWM Table download failed...\n[Code : 1623]");
  // A backup of a camera that cannot be read is not written.
  AnswerFileDialogs(path("work/none.cfg"));
  FormEEPROM->BitBtnSave->click();
  EXPECT_FALSE(std::filesystem::exists(path("work/none.cfg")));
}

TEST_F(EepromTest, DelayEditsAndEngineeringControls) {
  StartOn("160c:1234567");
  FormEEPROM->Editd01->setText("40000");
  EXPECT_EQ(FormEEPROM->Editd01->text().toStdString(), "31250");
  EXPECT_EQ(FpgaDelayD01, 31250);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("d01", 0), 31250);
  EXPECT_EQ(FormEEPROM->Labeld01->text().toStdString(), "D01=500ms");
  FormEEPROM->Editd0->setText("x");
  EXPECT_EQ(FpgaDelayD0, 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("d0", -1), 0);
  // Unconfigured delays with ask = false: the defaults without a box.
  FpgaDelayD01 = 0;
  vcl::ClearRecordedMessages();
  EXPECT_TRUE(FormEEPROM->DownloadToCamera(false, false, true));
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_EQ(FpgaDelayD0, 300);
  EXPECT_EQ(FpgaDelayD01, 10000);
  // The engineering controls stay hidden while the lock is closed.
  EXPECT_FALSE(FormEEPROM->BitBtnCalculate->isVisibleTo(FormEEPROM));
  EXPECT_FALSE(FormEEPROM->BitBtnUpdateAll->isVisibleTo(FormEEPROM));
  EXPECT_TRUE(FormEEPROM->BitBtnSave->isVisibleTo(FormEEPROM));
  // Every showing of the tables copies the record's coefficients into the edits and settings.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MagicActY", 0), CameraImage().i16(cal::MAY));
}

TEST_F(EepromTest, ReportInformationFileAndIdentity) {
  StartOn("160c:1234567");
  const std::vector<std::string> report = FormEEPROM->GetCalibrationReport(false);
  ASSERT_GE(report.size(), 17u);
  EXPECT_EQ(report[0], "Last Camera Calibration : 14.05.2008 09:12:33");
  EXPECT_EQ(report[1], " SW : 1.11");
  EXPECT_EQ(report[report.size() - 3], " D0  = 15ms (0x012C)");
  EXPECT_EQ(report[report.size() - 2], " D01 = 160ms (0x2710)");
  EXPECT_EQ(report.back(), " FastModes = 0x001F");
  EXPECT_NE(std::find(report.begin(), report.end(), " Valid = 1"), report.end());
  // "What?" puts the report with its two extra lines into the window's log.
  FormEEPROM->BitBtnDisassemble->click();
  EXPECT_EQ(FormEEPROM->Memo1->LineCount(), int(report.size()) + 2);
  EXPECT_EQ(FormEEPROM->Memo1->Lines()[5].rfind(" SSX : ", 0), 0u);

  std::string date, software;
  EXPECT_TRUE(FormEEPROM->ReadIdentStrings(date, software));
  EXPECT_EQ(date, "14.05.2008 09:12:33");
  EXPECT_EQ(software, "1.11");

  ASSERT_TRUE(FormEEPROM->SaveInfoFile(path("work/1234567-info.txt")));
  const std::string text = readFile(path("work/1234567-info.txt"));
  EXPECT_EQ(text.rfind(FormMain->CameraModelName(160, true) + "\r\n" + std::string(67, '-') +
                           "\r\nLast Camera Calibration : 14.05.2008 09:12:33\r\n",
                       0),
            0u);
  EXPECT_NE(text.find("\r\nPWM Table\r\nIdx  x0  y0  x1  y1  d0  d0 + d1  \r\n0  "),
            std::string::npos);
  EXPECT_NE(text.find("\r\nDesc Table\r\nIdx  Cmd  Resv'd  Offs  \r\n0  000001  0000  0  \r\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 69), std::string(67, '-') + "\r\n");
  EXPECT_EQ(text.find("%0A"), std::string::npos);
  // A file that cannot be written is reported.
  EXPECT_FALSE(FormEEPROM->SaveInfoFile(path("missing/folder/info.txt")));
}

TEST_F(EepromTest, CameraWithoutDescriptorTableHasNoIdentity) {
  StartOn("423c:2000001");
  std::string date = "kept", software = "kept";
  EXPECT_FALSE(FormEEPROM->ReadIdentStrings(date, software));
  EXPECT_EQ(date, "kept");
  EXPECT_TRUE(brcam::journalOf("ReadEepromForQvParams").empty());
  // Another model's information file has no report.
  ASSERT_TRUE(FormEEPROM->SaveInfoFile(path("work/info.txt")));
  const std::string text = readFile(path("work/info.txt"));
  EXPECT_EQ(text.find("Last Camera Calibration"), std::string::npos);
  EXPECT_NE(text.find("PWM Table"), std::string::npos);
}

TEST_F(EepromTest, DirectionCheckUpgradesAReversedCamera) {
  StartOn("160c:1234567/reversedx");
  // The start-up's check found X decreasing.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("DirPWMXY", -1), 1);
  const auto before = CameraImage();
  ASSERT_GT(before.row(0).x1, before.row(1).x1);

  std::string question;
  TFormInfo::ModalResponder = [&](TFormInfo& info) {
    question = info.LabelInfo->text().toStdString();
    return vcl::IDOK;
  };
  EXPECT_EQ(FormEEPROM->CheckMovementScheme(), 1);
  EXPECT_EQ(question, MovementSchemeQuestion(1));
  const auto after = CameraImage();
  EXPECT_LT(after.row(0).x1, after.row(1).x1);
  EXPECT_LT(after.row(0).y1, after.row(2).y1);
  EXPECT_TRUE(ss::ChecksumMatches(after));
  // The check after the download finds both directions increasing.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("DirPWMXY", -1), 0);
  const auto lines = FormEEPROM->Memo1->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), ScrutinizeLines(0));

  // Now optimal.
  vcl::ClearRecordedMessages();
  question.clear();
  EXPECT_EQ(FormEEPROM->CheckMovementScheme(), 1);
  EXPECT_TRUE(question.empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Movement scheme is already optimal."});
}

TEST_F(EepromTest, DirectionCheckWithACancelledDownloadKeepsTheCameraDirection) {
  StartOn("160c:1234567/reversedx");
  const auto before = CameraImage();
  ASSERT_GT(before.row(0).x1, before.row(1).x1);
  TFormInfo::ModalResponder = [](TFormInfo&) { return vcl::IDOK; };
  int downloadAsked = 0;
  responder_.onMessage = [&](const vcl::Message& m) {
    if (m.text.rfind("Download configuration to camera.", 0) != 0) return vcl::IDOK;
    ++downloadAsked;
    return vcl::IDCANCEL;
  };
  vcl::InstallResponder(responder_);
  FormEEPROM->Memo1->Clear();
  EXPECT_EQ(FormEEPROM->CheckMovementScheme(), 1);
  EXPECT_EQ(downloadAsked, 1);
  EXPECT_TRUE(CameraImage() == before);
  // The build unchecked InvX and InvY, but the camera still moves X the other way.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("DirPWMXY", -1), 1);
  const auto lines = FormEEPROM->Memo1->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), ScrutinizeLines(1));
  EXPECT_GT(FormEEPROM->EepromImage.row(0).x1, FormEEPROM->EepromImage.row(1).x1);
}

TEST_F(EepromTest, StartupChecksTheMovementSchemeOnlyWithACamera) {
  // Asked at start-up; "No" changes nothing.
  TFormRegistry::WriteInteger("DontAskAgain1", 1);
  TFormRegistry::WriteInteger("RunCount", 4);
  int asked = 0;
  TFormInfo::ModalResponder = [&](TFormInfo&) {
    ++asked;
    return vcl::IDNO;
  };
  StartOn("160c:1234567/reversed");
  EXPECT_EQ(asked, 1);
  EXPECT_GT(CameraImage().row(0).y1, CameraImage().row(2).y1);
  EndRun();

  // Without a camera nothing is checked and nothing is shown.
  TFormRegistry::WriteInteger("RunCount", 4);
  Cameras("none");
  CreateForms();
  FormMain->TimerWhenEverythingRunsTimer();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(HasMessageStartingWith("GetPwmTableDescPtr error!"));
}

}  // namespace
