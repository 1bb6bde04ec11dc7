#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ports/Ports.h"

namespace ports = platform::ports;

namespace {

// Every test chooses its ports from its own environment and device folder.
class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfor-ports-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ports::setDeviceFolder(dir_.string());
  }
  void TearDown() override {
    unsetenv("QUENFOR_PARPORT");
    ports::reset();
    ports::clearSimulatedBytes();
    ports::setDeviceFolder("/dev");
    std::filesystem::remove_all(dir_);
  }
  void Choose(const char* mode) {
    if (mode)
      setenv("QUENFOR_PARPORT", mode, 1);
    else
      unsetenv("QUENFOR_PARPORT");
    ports::reset();
    ports::clearSimulatedBytes();
  }
  std::filesystem::path dir_;
};

TEST_F(PortsTest, PortsChosenFromTheEnvironment) {
  struct Case {
    const char* mode;
    bool makeNode;  // a parport0 node the port layer can open
    std::uint16_t lpt1;
    bool lpt1Simulated;
  };
  const Case cases[] = {
      {"sim", true, ports::kSimulatedBaseAddress, true},  // sim ignores real nodes
      {"none", false, 0, false},
      {nullptr, false, ports::kSimulatedBaseAddress, true},  // no port at all: simulated
      {"auto", false, ports::kSimulatedBaseAddress, true},
      {nullptr, true, 0x378, false},  // a real node: no simulation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(unset)");
    std::filesystem::remove(dir_ / "parport0");
    if (c.makeNode) std::ofstream(dir_ / "parport0") << "";
    Choose(c.mode);
    EXPECT_EQ(ports::parallelPortBase(1), c.lpt1);
    EXPECT_EQ(ports::lastError(), ports::kNoError);
    EXPECT_EQ(ports::isSimulated(1), c.lpt1Simulated);
    for (int n : {2, 3}) {
      EXPECT_EQ(ports::parallelPortBase(n), 0) << n;
      EXPECT_EQ(ports::lastError(), ports::kNoError) << n;
    }
  }
}

TEST_F(PortsTest, SimulatedPortRecordsEveryByte) {
  Choose("sim");
  const std::vector<std::uint8_t> bytes = {0xCC, 0x66, 0x00, 0xFF, 0x33};
  for (std::uint8_t b : bytes) EXPECT_TRUE(ports::writePort(ports::kSimulatedBaseAddress, b));
  EXPECT_EQ(ports::simulatedBytes(1), bytes);
  EXPECT_TRUE(ports::simulatedBytes(2).empty());
  // No port has these addresses: nothing is written anywhere.
  for (std::uint16_t address : {0x0, 0x278, 0x379}) {
    EXPECT_FALSE(ports::writePort(address, 0x12)) << address;
    EXPECT_EQ(ports::lastError(), ports::kNotAPort);
  }
  EXPECT_EQ(ports::simulatedBytes(1), bytes);
  ports::clearSimulatedBytes();
  EXPECT_TRUE(ports::simulatedBytes(1).empty());
}

TEST_F(PortsTest, PortNumberOutOfRange) {
  Choose("sim");
  for (int n : {0, 4, -1}) {
    EXPECT_EQ(ports::parallelPortBase(n), 0) << n;
    EXPECT_NE(ports::lastError(), ports::kNoError) << n;
  }
}

TEST_F(PortsTest, InaccessiblePortIsAnErrorNotAbsent) {
  // A directory cannot be opened for writing, not even by root.
  std::filesystem::create_directory(dir_ / "parport0");
  Choose(nullptr);
  EXPECT_EQ(ports::parallelPortBase(1), 0);
  EXPECT_EQ(ports::lastError(), ports::kPortInaccessible);
  // No simulation stands in for a port that is there.
  EXPECT_FALSE(ports::isSimulated(1));
  EXPECT_EQ(ports::parallelPortBase(2), 0);
  EXPECT_EQ(ports::lastError(), ports::kNoError);
}

TEST_F(PortsTest, RefusedClaimIsReportedAndNothingRecorded) {
  // A plain file opens but is no parallel port: the claim is refused.
  std::ofstream(dir_ / "parport0") << "";
  Choose(nullptr);
  const std::uint16_t base = ports::parallelPortBase(1);
  ASSERT_NE(base, 0);
  EXPECT_FALSE(ports::writePort(base, 0xCC));
  EXPECT_EQ(ports::lastError(), ports::kWriteFailed);
  EXPECT_TRUE(ports::simulatedBytes(1).empty());
  EXPECT_EQ(std::filesystem::file_size(dir_ / "parport0"), 0u);
}

}  // namespace
