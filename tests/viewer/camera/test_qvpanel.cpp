// The engineering panels of the binding's window and the "qv" library, without
// a camera: the test picture of the "qv" build against a stand-in library.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <string>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/camera/Unitwrapqvdll.h"

namespace {

class QvPanelTest : public ViewerFixture {};

std::uint32_t Little32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
  return v;
}

// The test picture is a bottom-up bitmap: the output buffer's row 0 is the
// file's last row on screen, that is the first row stored.
TEST_F(QvPanelTest, TestPictureRowsAreStoredBottomUp) {
  CreateForms();
  // The library is found in the installation folder under its own name.
  std::filesystem::copy_file(QUENFOR_FAKE_QV, dir_ / "install" / "libqv.so");
  const std::filesystem::path work = dir_ / "work";
  std::filesystem::create_directories(work);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(work);
  WrapQvDLL->BitBtnKelvoPolate->click();
  std::filesystem::current_path(old);

  const std::string file = readFile((work / "dlltest.bmp").string());
  constexpr std::size_t kWidth = 2560, kHeight = 2048, kRow = kWidth * 3;
  ASSERT_EQ(file.size(), 54 + kRow * kHeight);
  EXPECT_EQ(Little32(file, 18), kWidth);
  EXPECT_EQ(Little32(file, 22), kHeight);  // positive: bottom-up
  const std::size_t pixels = Little32(file, 10);
  for (std::size_t y : {std::size_t(0), std::size_t(1), std::size_t(300), kHeight - 1}) {
    SCOPED_TRACE(y);
    const std::size_t at = pixels + y * kRow + 5 * 3;
    EXPECT_EQ(std::uint8_t(file[at]), y & 0xFF);
    EXPECT_EQ(std::uint8_t(file[at + 1]), y >> 8);
    EXPECT_EQ(std::uint8_t(file[at + 2]), 0x5A);
  }
}

// The binding's window has its open-picture dialog beside the save dialog (not used).
TEST_F(QvPanelTest, BindingWindowHasBothPictureDialogs) {
  CreateForms();
  EXPECT_EQ(WrapBrcam->OpenPictureDialog1.kind, vcl::FileDialog::Kind::Open);
  EXPECT_EQ(WrapBrcam->SavePictureDialog1.kind, vcl::FileDialog::Kind::Save);
}

}  // namespace
