// The simulated camera's persisted state file (its EEPROM image, timing values
// and movement-sequence table), read when the camera is made, then used as the
// device library uses it: a high-resolution build of a small window for each
// capture code, which follows the table to the EEPROM's movement rows.
//
// Input: one byte, then the file. When the byte is odd the harness writes the
// magic, the camera's model and serial number and the checksum into the file
// (the file's layout: magic 8, model 4, serial 4, timing 4, EEPROM, table,
// FNV-1a 4), so that inputs reach what lies behind those checks; its bits 1 to
// 3 choose the capture code built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"
#include "platform/camsim/Simulator.h"

namespace {

constexpr std::uint32_t kModel = 160;
constexpr std::uint32_t kSerial = 1234567;
constexpr std::size_t kStateSize =
    8 + 4 + 4 + 4 + platform::camsim::kEepromSize + platform::camsim::kDescriptorSize + 4;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void Mend(std::vector<std::uint8_t>& file) {
  file.resize(kStateSize);
  std::memcpy(file.data(), "QSIMEEP1", 8);
  Put32(file.data() + 8, kModel);
  Put32(file.data() + 12, kSerial);
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < kStateSize - 4; ++i) h = (h ^ file[i]) * 16777619u;
  Put32(file.data() + kStateSize - 4, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    quenfor::fuzz::WorkDir();
    ::setenv("QUENFOR_SIM", "160c:1234567", 1);
    // Movement rows may ask for long settling times: simulated time runs fast.
    platform::camsim::setTimeSpeed(100000);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (data[0] & 1) Mend(file);
  const std::string folder = platform::camsim::Camera::stateFolder();
  std::filesystem::create_directories(folder);
  quenfor::fuzz::WriteInput("sim/camera-160-1234567.state", file.data(), file.size());
  platform::camsim::Simulator::instance().reload();

  const BRCAM_HANDLE h = BrcamCameraOpen(1);
  if (!h) return 0;
  BRCAM_FRAME_FORMAT window{};
  window.xOffset = 640;
  window.yOffset = 512;
  window.width = 32;
  window.height = 24;
  window.subSampleX = window.subSampleY = 1;
  std::vector<std::uint8_t> out(32 * 24 * 3 * 64);  // up to eight times each side
  std::uint8_t timing1 = 0;
  std::uint16_t timing2 = 0;
  std::vector<std::uint8_t> block(platform::camsim::kEepromSize);
  ReadEepromForQvParams(h, &timing1, &timing2, block.data(), std::uint32_t(block.size()));
  const std::uint32_t codes[] = {1, 2, 4, 8, 0x21, 0x27, 0x41, 0x47};
  BrcamBuildHighResImage(h, &window, out.data(), codes[(data[0] >> 1) & 7]);
  BrcamCameraClose(h);
  return 0;
}
