/*
 * Tests how packed DIBs are written as BMP files, and which DIBs and BMP files are refused.
 * MakeDib builds a memory block whose header can promise more than the block holds; the tests hand
 * it to WriteDibAsBmp or InspectDib and check the bytes, the sizes or the refusal. The last test
 * writes one good file, then puts altered copies and special files in front of InspectBmpFile,
 * which runs on a thread of its own because opening a FIFO can block.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "tools/twain-acquire/DibFile.h"

namespace {

namespace fs = std::filesystem;

// A packed DIB in global memory: header, colour table (biClrUsed entries, or
// the full table of the depth when that is 0) and pixel rows.
HGLOBAL MakeDib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t colours,
                std::size_t extra = 0, std::size_t cut = 0) {
  // Rows are padded to whole 32-bit words: 3 pixels of 8 bits are 24 bits, (24 + 31) / 32 = 1
  // word, so 4 bytes.
  const std::size_t rowBytes = ((std::size_t(width) * bits + 31) / 32) * 4;
  // A negative height marks a top-down DIB; only its magnitude counts for the size.
  const std::size_t image = rowBytes * std::size_t(height < 0 ? -height : height);
  const std::size_t table = colours ? colours : (bits <= 8 ? (1u << bits) : 0);
  // Only the block shrinks by `cut`. The header written below still describes the whole image,
  // which is what makes the block too short for it.
  const std::size_t total = 40 + table * 4 + image + extra - cut;
  // GHND zeroes the block, so the header fields not set below, such as the compression, read as 0.
  HGLOBAL h = GlobalAlloc(GHND, total);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  const std::uint32_t header[] = {40, std::uint32_t(width), std::uint32_t(height)};
  std::memcpy(p, header, sizeof header);
  const std::uint16_t planes = 1;
  std::memcpy(p + 12, &planes, 2);
  std::memcpy(p + 14, &bits, 2);
  std::memcpy(p + 32, &colours, 4);
  for (std::size_t i = 40; i < total; ++i) p[i] = std::uint8_t(i * 7);
  GlobalUnlock(h);
  return h;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DibFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dibfile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(DibFile, WritesHeaderColourTableAndRows) {
  HGLOBAL dib = MakeDib(3, 2, 8, 0);  // a full 256-entry table
  const fs::path out = dir / "grey.bmp";
  std::string error;
  ASSERT_TRUE(twain_acquire::WriteDibAsBmp(dib, out.string(), &error)) << error;
  const auto file = ReadFile(out);
  // The header, 1024 bytes of table and two 3-byte rows padded to 4 make 1072 bytes; the 14-byte
  // file header brings the file to 1086.
  const std::size_t dibBytes = 40 + 256 * 4 + 4 * 2;
  ASSERT_EQ(file.size(), 14 + dibBytes);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  std::uint32_t size, offset;
  std::memcpy(&size, file.data() + 2, 4);
  std::memcpy(&offset, file.data() + 10, 4);
  EXPECT_EQ(size, file.size());
  EXPECT_EQ(offset, 14u + 40 + 1024);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
  EXPECT_EQ(std::memcmp(file.data() + 14, p, dibBytes), 0);
  GlobalUnlock(dib);
  GlobalFree(dib);

  twain_acquire::DibInfo info;
  // 1001 pixels of 24 bits take 3003 bytes, padded to 3004, and the height of -4 must count as 4
  // rows.
  HGLOBAL rgb = MakeDib(1001, -4, 24, 0);
  ASSERT_TRUE(twain_acquire::InspectDib(rgb, &info, &error)) << error;
  EXPECT_EQ(info.imageBytes, 3004u * 4) << "rows padded to 4 bytes";
  EXPECT_EQ(info.colours, 0u);
  GlobalFree(rgb);
}

TEST_F(DibFile, RefusesImagesThatDoNotFitTheirBlock) {
  // The 16 x 16 image needs 40 + 768 bytes and gets 807. The 256-colour one keeps 48 of its 1072
  // bytes, less than its table alone. A depth of 4 bits allows 16 colours, so 17 is one too many.
  struct Case {
    const char* name;
    HGLOBAL dib;
  } cases[] = {
      {"rows cut short", MakeDib(16, 16, 24, 0, 0, 1)},
      {"colour table beyond the block", MakeDib(2, 2, 8, 256, 0, 1024)},
      {"more colours than the depth allows", MakeDib(2, 2, 4, 17, 0, 0)},
      {"unsupported depth", MakeDib(2, 2, 7, 0)},
      {"zero width", MakeDib(0, 2, 24, 0)},
      {"not a handle", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "bad.bmp";
    std::string error;
    EXPECT_FALSE(twain_acquire::WriteDibAsBmp(c.dib, out.string(), &error));
    EXPECT_FALSE(error.empty());
    // A refused image must leave no output behind, not even an empty file.
    EXPECT_FALSE(fs::exists(out));
    GlobalFree(c.dib);
  }
}

// What a file transfer may leave under the output name instead of a bitmap:
// each is refused at once, with its reason; the whole bitmap is taken. A
// reader blocked on a FIFO is let go after a generous deadline, so that the
// test ends either way.
TEST_F(DibFile, TheFileTransfersResultIsReadOnlyWhenItIsAWholeBitmap) {
  HGLOBAL dib = MakeDib(8, 4, 8, 0);
  const fs::path good = dir / "good.bmp";
  std::string error;
  ASSERT_TRUE(twain_acquire::WriteDibAsBmp(dib, good.string(), &error)) << error;
  GlobalFree(dib);
  const std::vector<std::uint8_t> whole = ReadFile(good);
  auto write = [](const fs::path& path, std::vector<std::uint8_t> bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the reader starts.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
    std::string reason;  // "" when taken
  } cases[] = {
      {"whole bitmap", [&](const fs::path& p) { write(p, whole); }, ""},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is a FIFO, not a file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a file"},
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(good, p); },
       "is a symbolic link, not a file"},
      {"truncated",
       [&](const fs::path& p) {
         write(p, std::vector<std::uint8_t>(whole.begin(), whole.end() - 1));
       },
       "the image is larger than its file"},
      {"huge colour table",
       [&](const fs::path& p) {
         std::vector<std::uint8_t> bytes = whole;
         // At 4 bytes an entry this table would take 4000000000 bytes. The count sits at offset 32
         // of the DIB header, which follows the 14-byte file header.
         const std::uint32_t entries = 1000000000;
         std::memcpy(bytes.data() + 14 + 32, &entries, 4);
         write(p, bytes);
       },
       "colour table too large"},
      {"not a bitmap",
       [&](const fs::path& p) {
         write(p, {'P', '6'});
       },
       "not a bitmap file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "out.bmp";
    // The cases share one name, and one leaves a folder there. For the symbolic link only the link
    // goes, so good.bmp survives.
    fs::remove_all(path);
    c.place(path);
    // The task writes `error` from the other thread; it is read here only after the join.
    std::packaged_task<bool()> task(
        [&] { return twain_acquire::InspectBmpFile(path.string(), nullptr, &error); });
    std::future<bool> result = task.get_future();
    std::thread reader(std::move(task));
    const bool prompt = result.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    // A non-blocking open for writing fails while nobody reads the FIFO. Once the reader waits in
    // its open, it succeeds, and the close gives the reader an end of file. It is repeated until
    // the task is done.
    while (!prompt && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(prompt) << "the reader blocked";
    EXPECT_EQ(result.get(), c.reason.empty());
    // The string is shared by the cases and may still hold an earlier reason, so it is compared
    // only after a refusal.
    if (!c.reason.empty()) {
      EXPECT_EQ(error, c.reason);
    }
  }
}

}  // namespace
