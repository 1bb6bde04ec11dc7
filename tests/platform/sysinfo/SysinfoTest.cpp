// Parsers of the system files and the queries on the machine the tests run on.
#include <gtest/gtest.h>

#include "platform/sysinfo/Sysinfo.h"

namespace sysinfo = platform::sysinfo;

TEST(OsRelease, QuotedAndPlainValues) {
  // The pieces join into one text. A comment, a line with no equals sign and a final carriage
  // return sit among the fields, and none may disturb its neighbours. VERSION is unquoted and
  // holds a space, yet its value must run to the end of the line.
  const auto release = sysinfo::parseOsRelease(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Debian GNU/Linux'\n"
      "VERSION_ID=\"12\"\n"
      "VERSION=12 (bookworm)\n"
      "ID=debian\n"
      "BROKEN LINE\n"
      "HOME_URL=\"https://example.org/\"\r\n");
  EXPECT_EQ(release.prettyName, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(release.name, "Debian GNU/Linux");
  EXPECT_EQ(release.versionId, "12");
  EXPECT_EQ(release.version, "12 (bookworm)");
  // The pretty name wins even though name and version are both set here.
  EXPECT_EQ(sysinfo::productName(release), "Debian GNU/Linux 12 (bookworm)");
}

TEST(OsRelease, ProductNameFallsBackToNameAndVersion) {
  // Without a pretty name the result is name, one space, version. With no version the space goes
  // too, and an ID alone gives an empty string.
  EXPECT_EQ(sysinfo::productName(sysinfo::parseOsRelease("NAME=Arch\nVERSION=\"rolling\"\n")),
            "Arch rolling");
  EXPECT_EQ(sysinfo::productName(sysinfo::parseOsRelease("NAME=Solo\n")), "Solo");
  EXPECT_EQ(sysinfo::productName(sysinfo::parseOsRelease("ID=x\n")), "");
  // Escaped quotes inside a quoted value lose their backslashes, and the last line needs no
  // newline.
  EXPECT_EQ(sysinfo::parseOsRelease("PRETTY_NAME=\"a \\\"b\\\" c\"").prettyName, "a \"b\" c");
}

TEST(Kernel, ReleaseNumbers) {
  const struct {
    const char* release;
    int major, minor, patch;
  } cases[] = {{"6.1.0-18-amd64", 6, 1, 0},
               {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
               {"4.19", 4, 19, 0},
               {"7", 7, 0, 0},
               {"abc", 0, 0, 0},
               {"", 0, 0, 0}};
  for (const auto& c : cases) {
    // Starting from -1 proves that the parser writes the outputs itself: "abc" and "" must yield
    // 0, not leave the variables alone.
    int major = -1, minor = -1, patch = -1;
    sysinfo::parseKernelRelease(c.release, &major, &minor, &patch);
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
    EXPECT_EQ(patch, c.patch) << c.release;
  }
  const auto kernel = sysinfo::readKernel();
  // Stops here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(kernel.has_value());
  EXPECT_EQ(kernel->sysname, "Linux");
  EXPECT_GE(kernel->major, 3);
}

TEST(CpuInfo, NameAndClock) {
  // Two processors with different values: the first one's name and clock are expected.
  const char* x86 =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
      "cpu MHz\t\t: 2199.998\n\nprocessor\t: 1\nmodel name\t: Other\ncpu MHz\t\t: 1000\n";
  EXPECT_EQ(sysinfo::parseCpuName(x86), "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_DOUBLE_EQ(sysinfo::parseCpuMHz(x86), 2199.998);
  // With no model name the Hardware line supplies the name. BogoMIPS is not taken for a clock, so
  // the speed is 0.
  const char* arm = "processor\t: 0\nBogoMIPS\t: 108.00\nHardware\t: BCM2835\n";
  EXPECT_EQ(sysinfo::parseCpuName(arm), "BCM2835");
  EXPECT_DOUBLE_EQ(sysinfo::parseCpuMHz(arm), 0);
  EXPECT_EQ(sysinfo::parseCpuName(""), "");
}

TEST(ProcStat, BusyAndTotalTicks) {
  const auto t = sysinfo::parseProcStat(
      "cpu  100 10 50 800 40 0 0 0 0 0\ncpu0 50 5 25 400 20 0 0 0 0 0\nintr 1 2 3\n");
  ASSERT_TRUE(t.has_value());
  // 100+10+50+800+40 = 1000 in total. Busy leaves out the fourth and fifth numbers, idle and I/O
  // wait: 1000-800-40 = 160.
  EXPECT_EQ(t->total, 1000u);
  EXPECT_EQ(t->busy, 160u);
  EXPECT_FALSE(sysinfo::parseProcStat("cpu0 1 2 3 4\n").has_value());
  // One processor's line.
  const auto cpu1 = sysinfo::parseProcStat(
      "cpu  100 10 50 800 40 0 0 0 0 0\ncpu0 50 5 25 400 20 0 0 0 0 0\n"
      "cpu1 7 0 3 90 0 0 0 0 0 0\ncpu10 1 1 1 1\n",
      1);
  ASSERT_TRUE(cpu1.has_value());
  EXPECT_EQ(cpu1->total, 100u);
  EXPECT_EQ(cpu1->busy, 10u);
  // The index must match as a whole: cpu10 does not answer for processor 1.
  EXPECT_FALSE(sysinfo::parseProcStat("cpu  1 2 3 4\ncpu10 1 2 3 4\n", 1).has_value());
  EXPECT_FALSE(sysinfo::parseProcStat("cpu  1 2\n").has_value());
  EXPECT_FALSE(sysinfo::parseProcStat("cpu  1 x 3 4\n").has_value());
  // The pairs are busy, then total. Busy grows by 50 while total grows by 100, so the load is 50.
  // No elapsed ticks, or a busy count that went backwards, gives 0 instead of a division by zero
  // or a negative load.
  EXPECT_EQ(sysinfo::cpuLoadPercent({160, 1000}, {210, 1100}), 50);
  EXPECT_EQ(sysinfo::cpuLoadPercent({160, 1000}, {160, 1000}), 0);
  EXPECT_EQ(sysinfo::cpuLoadPercent({160, 1000}, {150, 1100}), 0);
  EXPECT_TRUE(sysinfo::readCpuTimes().has_value());
}

TEST(Processor, ClockIsMeasuredOnThisMachine) {
  const double mhz = sysinfo::measureCpuClockMHz();
  // The bounds are wide because the figure depends on the machine; they catch a zero or a wrong
  // unit.
  EXPECT_GT(mhz, 100.0);
  EXPECT_LT(mhz, 20000.0);
}
