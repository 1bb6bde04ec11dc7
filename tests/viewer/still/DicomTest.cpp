// DICOM files: the byte layout, the element writer and dictionary, the round
// trip through the reader, refusals, the data window, the viewer window, and
// independent validation by dcmdump and dciodvfy.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/support/PeerTool.h"
#include "tests/viewer/still/StillFixture.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Ezdicomx.h"
#include "viewer/still/Unitdatadicom.h"
#include "viewer/still/Unitdicom.h"

using namespace stilltest;

namespace {

// Compared character by character with the recorded message, so spelling, line breaks and the
// double space all count.
constexpr const char* kForeignMessage =
    "Non suported DICOM format.\nImage was not saved by  QvxView \nAborting.";
constexpr const char* kPixelFormatMessage = "Non suported DICOM pixel format.\nAborting!";

// There is no bounds check; the caller makes sure that `at` + 1 lies inside the file.
std::uint32_t Le16(const std::vector<std::uint8_t>& f, std::size_t at) {
  return f[at] | f[at + 1] << 8;
}
std::uint32_t Le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  // Le16 returns an unsigned 32-bit value, so shifting the upper half by 16 cannot run into a sign
  // bit.
  return Le16(f, at) | Le16(f, at + 2) << 16;
}

// The two VR letters sit at offsets 4 and 5. Any VR other than OB and OW is taken as the short
// form, which also matches how the writer emits an SQ: eight bytes with a zero 16-bit length.
bool LongForm(const std::vector<std::uint8_t>& f, std::size_t at) {
  return (f[at + 4] == 'O' && (f[at + 5] == 'B' || f[at + 5] == 'W'));
}
// Where the value of the element at `at` starts, and its length.
std::size_t ValueStart(const std::vector<std::uint8_t>& f, std::size_t at) {
  // The long header is tag 4, VR 2, reserved 2 and length 4 bytes; the short one is tag 4, VR 2
  // and length 2.
  return at + (LongForm(f, at) ? 12 : 8);
}
std::size_t ValueLength(const std::vector<std::uint8_t>& f, std::size_t at) {
  return LongForm(f, at) ? Le32(f, at + 8) : Le16(f, at + 6);
}

// Finds an element written by our writer and gives the offset of its header;
// npos when absent.
std::size_t FindElement(const std::vector<std::uint8_t>& f, WORD group, WORD element) {
  // The first element follows the 128-byte preamble and the four letters "DICM".
  std::size_t at = 132;
  // Eight bytes is the shortest header, so the tag, the VR and a short length can be read within
  // the file.
  while (at + 8 <= f.size()) {
    const WORD g = WORD(Le16(f, at)), e = WORD(Le16(f, at + 2));
    if (g == group && e == element) return at;
    // Checked after the comparison, so the pixel element itself can be found, but nothing behind
    // it is searched and the walk does not step over the pixels.
    if (g == 0x7FE0) break;
    at = ValueStart(f, at) + ValueLength(f, at);
  }
  return std::string::npos;
}

std::string ValueOf(const std::vector<std::uint8_t>& f, WORD group, WORD element) {
  const std::size_t at = FindElement(f, group, element);
  // A marker instead of an empty string, because an element that is present with no value also
  // gives "".
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = ValueStart(f, at);
  return std::string(f.begin() + std::ptrdiff_t(start),
                     f.begin() + std::ptrdiff_t(start + ValueLength(f, at)));
}

// A UI value without its NUL pad.
std::string Uid(const std::string& value) {
  // Takes off a single NUL only. A second one would stay in the result and be caught by the checks
  // that look for embedded NULs.
  return value.empty() || value.back() != '\0' ? value : value.substr(0, value.size() - 1);
}

// Creates the two windows that the save and load code reaches through global pointers, and offers
// short forms of both calls. Saving takes its texts from the data window, and loading writes them
// back there.
class DicomTest : public StillTest {
 protected:
  void SetUp() override {
    StillTest::SetUp();
    FormDataDICOM = new TFormDataDICOM;
    FormDICOM = new TFormDICOM;
  }
  void TearDown() override {
    delete FormDICOM;
    delete FormDataDICOM;
    // The globals are cleared so that nothing can reach the deleted windows, and the camera hooks
    // so that one test's serial number and model do not end up in another test's files.
    FormDICOM = nullptr;
    FormDataDICOM = nullptr;
    DicomCameraSerialNumber = nullptr;
    DicomCameraModelText = nullptr;
    StillTest::TearDown();
  }
  // Saves with the data window answered by OK (or Cancel).
  bool Save(const std::string& file, std::vector<std::uint8_t>& img, int w, int h, bool ok = true) {
    // The click has to be arranged before the save starts, because SaveDicomFile does not return
    // until the modal window has been answered.
    WhenModal([ok] { (ok ? FormDataDICOM->BitBtnOK : FormDataDICOM->BitBtnCancel)->click(); });
    return FormDICOM->SaveDicomFile(24, file, img.data(), w, h);
  }
  // `size` goes in as the capacity of `dst` in bytes and comes back as the number of image bytes,
  // so it must be set anew before each call.
  bool Load(const std::string& file, std::vector<std::uint8_t>& dst, int* size, int* w, int* h,
            int bits = 24) {
    return FormDICOM->LoadDicomFile(file, dst.data(), size, bits, w, h);
  }
};

TEST_F(DicomTest, ByteLayoutOfAWrittenFile) {
  DicomCameraSerialNumber = [] { return 4711u; };
  DicomCameraModelText = [] { return std::string("Zenthe X"); };
  // Both sides exceed 255, so rows and columns need both bytes of their 16-bit fields. Both are
  // odd, which makes the 641 * 481 * 3 = 924,963 pixel bytes odd and forces a pad byte.
  const int w = 641, h = 481;
  // A separate copy, because the file holds the pixels in another channel order than the buffer
  // and the save must not leave the caller's buffer reordered.
  const auto original = TestImage(w, h);
  auto img = original;
  ASSERT_TRUE(Save(Path("a.dcm"), img, w, h));
  EXPECT_EQ(img, original);  // the caller's buffer is left as it was found
  const auto f = ReadFile(Path("a.dcm"));

  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 128), std::vector<std::uint8_t>(128));
  EXPECT_EQ(std::string(f.begin() + 128, f.begin() + 132), "DICM");
  // The file meta group: (0002,0000) UL 4 counts the six elements that follow:
  // (0002,0001) OB 00 01 in the long form (14 bytes), then the two fixed UIDs
  // (34 + 28 bytes), the instance's and the implementation's UID and the title
  // (16 bytes).
  EXPECT_EQ(std::string(f.begin() + 132, f.begin() + 140), std::string("\x02\0\0\0UL\x04\0", 8));
  // Offset 144 is 132 plus the 12 bytes of the group length element.
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 144, f.begin() + 158),
            (std::vector<std::uint8_t>{2, 0, 1, 0, 'O', 'B', 0, 0, 2, 0, 0, 0, 0, 1}));
  const std::string instance = ValueOf(f, 0x0002, 0x0003);
  const std::string implementation = ValueOf(f, 0x0002, 0x0012);
  // The length value sits at 140, behind the eight header bytes at 132. The two UIDs that are not
  // fixed text add their own padded size plus an 8-byte header each.
  EXPECT_EQ(Le32(f, 140), 14 + 34 + (8 + instance.size()) + 28 + (8 + implementation.size()) + 16);
  const std::size_t group8 = 144 + Le32(f, 140);
  EXPECT_EQ(Le16(f, group8), 0x0008u);
  EXPECT_EQ(Le16(f, group8 + 2), 0x0000u);
  // Hopping from element to element must arrive at the same offset as the jump by the group
  // length, so the single lengths and their total agree.
  EXPECT_EQ(FindElement(f, 0x0008, 0x0000), group8);
  // The UIDs: even lengths (NUL padded), valid, the instance's in the meta
  // group and in (0008,0018).
  EXPECT_EQ(Uid(implementation), DicomImplementationClassUid);
  EXPECT_EQ(ValueOf(f, 0x0008, 0x0018), instance);
  // The last two are the study's and the series' UID.
  for (const std::string& uid :
       {instance, implementation, ValueOf(f, 0x0020, 0x000D), ValueOf(f, 0x0020, 0x000E)}) {
    EXPECT_EQ(uid.size() % 2, 0u) << uid;
    EXPECT_TRUE(DicomIsValidUid(Uid(uid))) << uid;
    EXPECT_EQ(Uid(uid).find('\0'), std::string::npos) << uid;
  }
  // The literals contain a NUL, so their size is given explicitly: 25 characters and the pad make
  // 26, and 19 and the pad make 20. With their 8-byte headers these are the 34 and 28 counted
  // above.
  EXPECT_EQ(ValueOf(f, 0x0002, 0x0002), std::string("1.2.840.10008.5.1.4.1.1.7\0", 26));
  EXPECT_EQ(ValueOf(f, 0x0002, 0x0010), std::string("1.2.840.10008.1.2.1\0", 20));
  EXPECT_EQ(ValueOf(f, 0x0002, 0x0016), "Quenfor ");
  EXPECT_EQ(ValueOf(f, 0x0008, 0x0070), "Quenfor ");
  // Text values of odd length are padded with a space, so five characters become six, while "4711"
  // and "Zenthe X" are even already.
  EXPECT_EQ(ValueOf(f, 0x0018, 0x0050), "0.005 ");
  EXPECT_EQ(ValueOf(f, 0x0018, 0x1000), "4711");
  EXPECT_EQ(ValueOf(f, 0x0008, 0x1090), "Zenthe X");
  EXPECT_EQ(ValueOf(f, 0x0028, 0x0004), "RGB ");
  EXPECT_EQ(ValueOf(f, 0x0028, 0x0010), std::string("\xE1\x01", 2));  // 481 rows
  EXPECT_EQ(ValueOf(f, 0x0028, 0x0011), std::string("\x81\x02", 2));  // 641 columns
  // Smallest and largest pixel value, 0 and 255, as 16-bit numbers with the low byte first.
  EXPECT_EQ(ValueOf(f, 0x0028, 0x0106), std::string("\0\0", 2));
  EXPECT_EQ(ValueOf(f, 0x0028, 0x0107), std::string("\xFF\0", 2));
  // Dates of eight digits, times of six, (0008,0033) empty.
  for (WORD e : {0x0020, 0x0021, 0x0022, 0x0023}) {
    const std::string d = ValueOf(f, 0x0008, e);
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
  }
  for (WORD e : {0x0030, 0x0031, 0x0032}) {
    const std::string t = ValueOf(f, 0x0008, e);
    EXPECT_EQ(t.size(), 6u);
    EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos);
  }
  EXPECT_EQ(ValueOf(f, 0x0008, 0x0033), "");
  // Every group length counts the bytes of its group after itself.
  for (WORD g : {0x0002, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0032}) {
    // The group length is the first element of its group, so the walk below can start right behind
    // it.
    const std::size_t at = FindElement(f, g, 0x0000);
    ASSERT_NE(at, std::string::npos);
    // A group length element takes 12 bytes, 8 of header and 4 of value. The walk needs no check
    // for the end of the file because the pixel element, with another group number, follows the
    // last of these groups.
    std::size_t next = at + 12, end = next;
    while (Le16(f, next) == g) next = ValueStart(f, next) + ValueLength(f, next);
    end = next;
    EXPECT_EQ(Le32(f, at + 8), end - at - 12) << std::hex << g;
  }
  // Pixel data: OW, long length 924,963 + 1 pad byte, pixels R, G, B.
  const std::size_t pixelCount = std::size_t(w) * h;
  // Counted back from the end of the file: the pixels and one pad byte. This way the pixel
  // position does not depend on the length of the texts in the header.
  const std::size_t px = f.size() - pixelCount * 3 - 1;
  // The last four bytes are the length, 0x000E1D24 = 924,964, so the pad byte is part of it.
  EXPECT_EQ(
      std::vector<std::uint8_t>(f.begin() + std::ptrdiff_t(px) - 12,
                                f.begin() + std::ptrdiff_t(px)),
      (std::vector<std::uint8_t>{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 0x24, 0x1D, 0x0E, 0x00}));
  EXPECT_EQ(f.back(), 0);
  // The first, a middle and the last pixel; a shift by one byte or a row of the wrong width would
  // show in the later two.
  for (std::size_t i : {std::size_t(0), pixelCount / 2, pixelCount - 1}) {
    // The buffer holds B, G, R and the file R, G, B, so the first and third byte change places.
    EXPECT_EQ(f[px + i * 3], original[i * 3 + 2]);
    EXPECT_EQ(f[px + i * 3 + 1], original[i * 3 + 1]);
    EXPECT_EQ(f[px + i * 3 + 2], original[i * 3]);
  }
}

TEST_F(DicomTest, HeaderSizesOfThePlainFile) {
  TDicomFileValues none;
  // Without texts, date, time, serial number, model name and instance UIDs
  // (modality "OT"): the element table's 1208 bytes and the file meta
  // elements that identify the file, (0002,0001) with its two bytes,
  // (0002,0003) empty and (0002,0012) with the implementation's UID.
  const std::size_t meta = 14 + 8 + 8 + DicomImplementationClassUid.size();
  // `meta` adds three headers, of which the first includes its two value bytes, and the text of
  // the one UID that is always written.
  EXPECT_EQ(DicomBuildHeader(none, 640, 480).size(), 1208u + meta);
  TDicomFileValues dated = none;
  dated.date = "20240131";
  dated.time = "235959";
  // The date goes into four elements and the time into three: 4 * 8 + 3 * 6 = 50 bytes more than
  // 1208.
  EXPECT_EQ(DicomBuildHeader(dated, 640, 480).size(), 1258u + meta);
  // A UID of 44 characters in each of the four places it goes.
  TDicomFileValues identified = none;
  // Three fields fill four places, because the instance UID is written both in the meta group and
  // in (0008,0018).
  identified.sopInstanceUid = identified.studyInstanceUid = identified.seriesInstanceUid =
      std::string(DicomImplementationClassUid);
  EXPECT_EQ(DicomBuildHeader(identified, 640, 480).size(), 1208u + meta + 4 * 44);
  // 1280 x 1024: pixel length 3,932,160 = 00 00 3C 00.
  const auto h = DicomBuildHeader(none, 1280, 1024);
  // The header ends with the length of the pixel element, so the pixels can be appended directly.
  // 1280 * 1024 * 3 is even and needs no pad byte.
  EXPECT_EQ(std::vector<std::uint8_t>(h.end() - 4, h.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x3C, 0x00}));
  // Rows and columns are 16-bit fields, so 70000 cannot be stored. An empty header is how the
  // function reports a size it refuses.
  EXPECT_TRUE(DicomBuildHeader(none, 70000, 10).empty());
  EXPECT_TRUE(DicomBuildHeader(none, 0, 10).empty());
}

TEST_F(DicomTest, EverySaveIsANewInstanceOfTheSessionsStudyAndSeries) {
  auto img = TestImage(6, 4);
  ASSERT_TRUE(Save(Path("one.dcm"), img, 6, 4));
  ASSERT_TRUE(Save(Path("two.dcm"), img, 6, 4));
  const auto one = ReadFile(Path("one.dcm")), two = ReadFile(Path("two.dcm"));
  for (const auto* f : {&one, &two}) {
    EXPECT_EQ(ValueOf(*f, 0x0002, 0x0003), ValueOf(*f, 0x0008, 0x0018));
    // Study and series are compared with the session's own identifiers, so both files carry the
    // same two.
    EXPECT_EQ(Uid(ValueOf(*f, 0x0020, 0x000D)), DicomSessionStudyUid());
    EXPECT_EQ(Uid(ValueOf(*f, 0x0020, 0x000E)), DicomSessionSeriesUid());
  }
  EXPECT_NE(ValueOf(one, 0x0008, 0x0018), ValueOf(two, 0x0008, 0x0018));
  EXPECT_NE(DicomSessionStudyUid(), DicomSessionSeriesUid());

  // Fresh identifiers: "2.25." and a UUID's 128 bits in decimal, never twice.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uid = DicomNewUid();
    ASSERT_TRUE(uid.starts_with("2.25.")) << uid;
    ASSERT_TRUE(DicomIsValidUid(uid)) << uid;
    // "2.25." takes 5 characters and the largest 128-bit number has 39 decimal digits, which gives
    // 44.
    ASSERT_LE(uid.size(), 44u) << uid;
    // insert reports false in `second` when the identifier is already in the set.
    ASSERT_TRUE(seen.insert(uid).second) << uid;
  }
  // A component may be a single 0 but may not start with one, and no component may be empty,
  // whether at the front, in the middle or at the end.
  struct Case {
    const char* uid;
    bool valid;
  } cases[] = {
      {"1.2.840.10008.5.1.4.1.1.7", true},
      {"2.25.0", true},
      {"2.25.012", false},  // leading zero
      {"2..25", false},
      {".2.25", false},
      {"2.25.", false},
      {"2.25.1a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DicomIsValidUid(c.uid), c.valid) << c.uid;
  // 2 + 62 = 64 characters is the longest identifier allowed.
  EXPECT_TRUE(DicomIsValidUid("1." + std::string(62, '1')));
  EXPECT_FALSE(DicomIsValidUid("1." + std::string(63, '1')));  // 65 characters
}

TEST_F(DicomTest, FilesWrittenWithoutTheIdentifyingElementsAreRead) {
  // A file of the earlier writer: no (0002,0001), (0002,0003), (0002,0012),
  // and empty instance, study and series UIDs.
  const char* source = std::getenv("QUENFOR_TEST_SOURCE_DIR");
  // The seed file is found through this environment variable; without it the test fails instead of
  // passing unseen.
  ASSERT_NE(source, nullptr);
  const auto old = ReadFile(std::string(source) + "/fuzz/dicom_reader/seeds/ours-rgb.dcm");
  ASSERT_FALSE(old.empty());
  // Makes sure that the seed really lacks these elements. If it were replaced by a newer file, the
  // test would otherwise pass without showing anything.
  ASSERT_EQ(FindElement(old, 0x0002, 0x0001), std::string::npos);
  ASSERT_EQ(FindElement(old, 0x0002, 0x0003), std::string::npos);
  WriteFile(Path("old.dcm"), old);
  // Room for 64 x 64 pixels; a larger seed image would be refused for lack of capacity.
  std::vector<std::uint8_t> dst(64 * 64 * 3);
  int size = int(dst.size()), w = 0, h = 0;
  ASSERT_TRUE(Load(Path("old.dcm"), dst, &size, &w, &h));
  EXPECT_EQ(size, w * h * 3);
  EXPECT_GT(w, 0);
  // The viewer control has to accept the file as well, not only the loader behind Load.
  EXPECT_TRUE(FormDICOM->ezDICOMX1->LoadFile(QString::fromStdString(Path("old.dcm"))));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(DicomTest, ElementsArePaddedClampedAndInTheDefaultRepertoire) {
  struct Case {
    WORD group, element;
    std::string in;
    std::string expected;
  };
  // The "ü" is two bytes in UTF-8 but becomes one '?', so seven bytes turn into "M?ller", which is
  // even and gets no pad. Clamping comes per value: the three CS values together are 22 characters
  // long yet stay whole, since each is below 16, while twenty A's before a backslash shrink to
  // sixteen.
  const Case cases[] = {
      {0x0010, 0x0010, "Bob", "Bob "},                                // odd: one trailing space
      {0x0010, 0x0010, "Anna", "Anna"},                               // even: unpadded
      {0x0010, 0x0010, "M\xC3\xBCller", "M?ller"},                    // non-ASCII becomes '?'
      {0x0010, 0x0010, std::string(100, 'x'), std::string(64, 'x')},  // PN: 64
      {0x0008, 0x0060, "GM", "GM"},
      {0x0010, 0x0030, "1970-01-01", "1970-01-"},                          // DA: 8
      {0x0020, 0x0010, std::string(20, '7'), std::string(16, '7')},        // SH: 16
      {0x0010, 0x4000, std::string(20000, 'c'), std::string(10240, 'c')},  // LT
      {0x0010, 0x4000, "a\tb\nc\x01", "a\tb\nc?"},       // LT keeps tabs and line breaks
      {0x0008, 0x0080, "a\tb", "a?b "},                  // LO does not
      {0x0002, 0x0010, "1.2", std::string("1.2\0", 4)},  // UI: NUL pad
      {0x0002, 0x0002, "1.23", "1.23"},
      // Multiple values: each clamped to the VR's maximum (CS: 16).
      {0x0008, 0x0008, "ORIGINAL\\PRIMARY\\OTHER", "ORIGINAL\\PRIMARY\\OTHER"},
      {0x0008, 0x0008, std::string(20, 'A') + "\\B", std::string(16, 'A') + "\\B"},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> h;
    // The writer extends the vector as needed and returns the offset behind the element, here 8
    // header bytes plus the padded and clamped value.
    const int end = DicomWriteElement(c.group, c.element, h, 0, std::string_view(c.in));
    ASSERT_EQ(std::size_t(end), 8 + c.expected.size());
    EXPECT_EQ(Le16(h, 6), c.expected.size());
    EXPECT_EQ(std::string(h.begin() + 8, h.end()), c.expected);
  }
  std::vector<BYTE> h;
  // The C++ type of the value selects the overload: 16 bits for US, 32 for UL. The returned offset
  // is the start of the next element, so 10 bytes and then 12 end at 22.
  int end = DicomWriteElement(0x0028, 0x0010, h, 0, std::uint16_t(481));
  end = DicomWriteElement(0x0002, 0x0000, h, end, std::uint32_t(78));
  EXPECT_EQ(end, 10 + 12);
  EXPECT_EQ(h, (std::vector<BYTE>{0x28, 0, 0x10, 0,   'U', 'S', 2, 0,  0xE1, 0x01, 2,
                                  0,    0, 0,    'U', 'L', 4,   0, 78, 0,    0,    0}));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(DicomTest, UnsupportedVrIsWrittenEmptyAndReportedTwice) {
  std::vector<BYTE> h;
  // The dictionary knows this tag as SQ, for which the writer has no text form. The "x" is dropped
  // and a bare header of length zero remains, so the elements behind it can still be found.
  const int end = DicomWriteElement(0x0008, 0x1140, h, 0, std::string_view("x"));  // SQ
  EXPECT_EQ(end, 8);
  EXPECT_EQ(std::string(h.begin() + 4, h.begin() + 8), std::string("SQ\0\0", 4));
  const auto m = vcl::RecordedMessages();
  // ASSERT, because the lines below index both messages.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "1: Unknown DICOM VR\nGroup is 0x0008\nElement is 0x1140");
  EXPECT_EQ(m[1].text, "2: Unknown DICOM VR\nGroup is 0x0008\nElement is 0x1140");
  EXPECT_EQ(m[0].caption, " QvxView ");
  EXPECT_EQ(m[0].flags, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
}

TEST_F(DicomTest, DictionaryLookups) {
  EXPECT_EQ(DicomLookupVr(0x7FE0, 0x0010), VR_OW);
  EXPECT_EQ(DicomTagName(0x7FE0, 0x0010), "Image start >>>>");
  EXPECT_EQ(DicomLookupVr(0x0010, 0x0010), VR_PN);
  EXPECT_EQ(DicomTagName(0x0010, 0x0010), "Patient's Name");
  EXPECT_EQ(DicomLookupVr(0x0008, 0x0000), VR_UL);
  // A group that the dictionary does not contain.
  EXPECT_EQ(DicomLookupVr(0x0009, 0x0010), VR_UNKNOWN);
  EXPECT_EQ(DicomTagName(0x0009, 0x0010), "Unknown");
  // The entry that ends the table has the tag (0000,0000) and VR_UL, but a lookup must not hand
  // that VR out. Its name also differs from the plain "Unknown" of a tag that is not in the table.
  EXPECT_EQ(DicomLookupVr(0x0000, 0x0000), VR_UNKNOWN);
  EXPECT_EQ(DicomTagName(0x0000, 0x0000), "Unknown DICOM tag");
  for (WORD e : {0x0106, 0x0107, 0x0108, 0x0109, 0x0120})
    EXPECT_EQ(DicomLookupVr(0x0028, e), VR_US);
  // The dictionary's order: group 0008 first, 0002 and 0004 last, then the end.
  EXPECT_EQ(DicomDictionary[0].group, 0x0008);
  EXPECT_EQ(DicomDictionary[DicomDictionaryCount - 1].group, 0x0004);
  // The entry at index DicomDictionaryCount exists: the array is one longer than the count and
  // ends with group 0000.
  EXPECT_EQ(DicomDictionary[DicomDictionaryCount].group, 0x0000);
  EXPECT_EQ(DicomDictionary[DicomDictionaryCount].vr, VR_UL);
  // The rows are addressed by index, so inserting or moving one in the VR table breaks these
  // checks, as does a change to the text.
  EXPECT_STREQ(DicomVRTable[21].name, "Unique Indentifier");
  EXPECT_STREQ(DicomVRTable[27].code, "OBW");
  // Every element a file carries has a VR the writer can write.
  TDicomFileValues v;
  // Even with default values the header passes through the writer, and a VR it cannot write would
  // leave a message, which the last check would find.
  const auto h = DicomBuildHeader(v, 4, 4);
  EXPECT_FALSE(h.empty());
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(DicomTest, RoundTripRestoresPixelsAndTheDataWindow) {
  SetEditText(FormDataDICOM->EditName, "Doe^Jon");  // odd: padded on writing
  SetEditText(FormDataDICOM->EditId, "ID42");
  SetEditText(FormDataDICOM->EditBirthday, "19700101");
  SetEditText(FormDataDICOM->EditInstitution, "Lab");
  SetEditText(FormDataDICOM->EditStudyComments, "study notes");
  FormDataDICOM->SetModalityIndex(1);
  // 33 * 21 * 3 = 2079 bytes, so the file holds one byte more than the image.
  const int w = 33, h = 21;  // odd pixel bytes: padded
  const auto original = TestImage(w, h);
  auto img = original;
  ASSERT_TRUE(Save(Path("r.dcm"), img, w, h));
  const auto f = ReadFile(Path("r.dcm"));
  // The input field for the ID must reach the patient ID element, and the next two checks do the
  // same for birth date and modality.
  EXPECT_EQ(ValueOf(f, 0x0010, 0x0020), "ID42");      // "Id:" is the patient ID
  EXPECT_EQ(ValueOf(f, 0x0010, 0x0030), "19700101");  // "Birthday" the birth date
  EXPECT_EQ(ValueOf(f, 0x0008, 0x0060), "GM");

  // Other values in the window and the settings; the file brings its own back,
  // also the empty ones.
  SetEditText(FormDataDICOM->EditName, "other");
  // This field was empty when the file was saved, so reading the file has to clear it again.
  SetEditText(FormDataDICOM->EditComments, "not in the file");
  FormDataDICOM->SetModalityIndex(3);
  FormDataDICOM->Memo1->clear();
  // One byte more than the image, filled with 0x77. The capacity given includes it, so only the
  // loader's own count keeps the file's pad byte from being copied there.
  std::vector<std::uint8_t> back(img.size() + 1, 0x77);
  int size = int(back.size()), rw = 0, rh = 0;
  ASSERT_TRUE(Load(Path("r.dcm"), back, &size, &rw, &rh));
  EXPECT_EQ(size, w * h * 3);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  EXPECT_EQ(back[img.size()], 0x77);
  back.resize(img.size());
  EXPECT_EQ(back, original);
  // The pad space written for an odd length is not removed on reading, so seven characters come
  // back as eight. Code comparing names after a round trip must expect this.
  EXPECT_EQ(EditText(FormDataDICOM->EditName), "Doe^Jon ");
  // The loaded values also reach the settings, not only the input fields.
  EXPECT_EQ(TFormRegistry::ReadString("DicomName"), "Doe^Jon ");
  EXPECT_EQ(EditText(FormDataDICOM->EditStudyComments), "study notes ");
  EXPECT_EQ(EditText(FormDataDICOM->EditComments), "");
  EXPECT_EQ(TFormRegistry::ReadString("DicomComments"), "");
  EXPECT_EQ(FormDataDICOM->ModalityIndex(), 1);
  // The file stores "GM", the window an index and the settings that index as text; all three must
  // agree.
  EXPECT_EQ(TFormRegistry::ReadString("DicomModality"), "1");
  EXPECT_EQ(EditText(FormDataDICOM->EditFileName), Path("r.dcm"));
  // After a read the window is there for information only, so it is shown without the Cancel
  // button that a save offers.
  EXPECT_FALSE(FormDataDICOM->BitBtnCancel->isVisibleTo(FormDataDICOM));
  EXPECT_TRUE(FormDataDICOM->isVisible());
  const QString memo = FormDataDICOM->Memo1->toPlainText();
  const std::uint32_t metaLength = Le32(f, 140);
  // The memo lists the elements in file order. The group length and the class UID come with their
  // value, the other meta elements shown here by name alone.
  EXPECT_TRUE(memo.startsWith(QString::fromStdString(
      "Group Length " + std::to_string(metaLength) +
      "\nFile Meta Information Version\nMedia Storage SOP Class UID 1.2.840.10008.5.1.4.1.1.7\n"
      "Media Storage SOP Instance UID\nTransfer Syntax UID\nImplementation Class UID\n")))
      << memo.toStdString();
  EXPECT_TRUE(memo.contains("\nPatient's Name : Doe^Jon \n")) << memo.toStdString();
  EXPECT_TRUE(memo.contains("\nRows : 21\n"));
  // Either spelling of the tag's name is accepted; the value must be the same.
  EXPECT_TRUE(memo.contains("\nSoftware Versions : 1.11\n") ||
              memo.contains("\nSoftware Version(s) : 1.11\n"))
      << memo.toStdString();
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(DicomTest, CancellingTheDataWindowWritesNothing) {
  auto img = TestImage(4, 4);
  // Three bytes of earlier content show whether the file is opened for writing before the
  // confirmation is given.
  WriteFile(Path("old.dcm"), {1, 2, 3});
  EXPECT_FALSE(Save(Path("old.dcm"), img, 4, 4, false));
  EXPECT_EQ(ReadFile(Path("old.dcm")), (std::vector<std::uint8_t>{1, 2, 3}));
  // Closed with the title bar's button: no confirmation either.
  WhenModal([] { FormDataDICOM->close(); });
  EXPECT_FALSE(FormDICOM->SaveDicomFile(24, Path("new.dcm"), img.data(), 4, 4));
  // No answer is arranged for this call: a depth of 32 bits has to be refused without asking the
  // user.
  EXPECT_FALSE(FormDICOM->SaveDicomFile(32, Path("new.dcm"), img.data(), 4, 4));
  // Neither attempt may leave even an empty new.dcm behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"old.dcm"});
  EXPECT_TRUE(FormDataDICOM->BitBtnCancel->isVisibleTo(FormDataDICOM));
}

// Open beforehand (after a read or from "DICOM Data"), the data window is
// still modal while a save asks for confirmation.
TEST_F(DicomTest, DataWindowOpenBeforeASaveIsShownModally) {
  auto img = TestImage(4, 4);
  // Sets up the state a read leaves: Cancel hidden and the window open but not modal. The save has
  // to change both.
  FormDataDICOM->BitBtnCancel->hide();
  FormDataDICOM->show();
  QWidget* modal = nullptr;
  bool cancelShown = false;
  // Both values must be taken while the window is open, since by the time the save returns it has
  // closed. The click comes last because it ends the modal state.
  WhenModal([&] {
    modal = QApplication::activeModalWidget();
    cancelShown = FormDataDICOM->BitBtnCancel->isVisible();
    FormDataDICOM->BitBtnOK->click();
  });
  EXPECT_TRUE(FormDICOM->SaveDicomFile(24, Path("open.dcm"), img.data(), 4, 4));
  EXPECT_EQ(modal, FormDataDICOM);
  EXPECT_TRUE(cancelShown);
  EXPECT_FALSE(FormDataDICOM->isVisible());
  EXPECT_EQ(Files(), std::vector<std::string>{"open.dcm"});
}

TEST_F(DicomTest, FilesFromElsewhereAreRefused) {
  auto img = TestImage(8, 6);
  ASSERT_TRUE(Save(Path("ok.dcm"), img, 8, 6));
  // Each case below changes one thing in a copy of this file, so the refusal can only come from
  // that change.
  const auto good = ReadFile(Path("ok.dcm"));
  std::vector<std::uint8_t> dst(img.size());
  int size, w, h;

  // Another source application.
  auto foreign = good;
  const std::size_t ae = FindElement(foreign, 0x0002, 0x0016);
  // The new name has the same eight bytes as the old value, so the element's length and everything
  // behind it stay valid.
  std::memcpy(&foreign[ae + 8], "OTHERAPP", 8);
  WriteFile(Path("foreign.dcm"), foreign);
  size = int(dst.size());
  EXPECT_FALSE(Load(Path("foreign.dcm"), dst, &size, &w, &h));
  auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, kForeignMessage);
  EXPECT_EQ(m[0].caption, " QvxView ");
  EXPECT_EQ(m[0].flags, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  // The refused element is not listed among those read.
  EXPECT_FALSE(FormDataDICOM->Memo1->toPlainText().contains("OTHERAPP"));

  // 16 bits allocated.
  vcl::ClearRecordedMessages();
  // Emptied so that the list examined below comes from this load alone.
  FormDataDICOM->Memo1->clear();
  auto wide = good;
  // The value is a 16-bit number whose high byte is 0, so changing the low byte turns 8 into 16.
  wide[FindElement(wide, 0x0028, 0x0100) + 8] = 16;
  WriteFile(Path("wide.dcm"), wide);
  size = int(dst.size());
  EXPECT_FALSE(Load(Path("wide.dcm"), dst, &size, &w, &h));
  m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, kPixelFormatMessage);
  const QString listed = FormDataDICOM->Memo1->toPlainText();
  // Columns (0028,0011) comes before the refused (0028,0100), so the list must reach the one and
  // stop before the other.
  EXPECT_TRUE(listed.contains("\nColumns : 8\n")) << listed.toStdString();
  EXPECT_FALSE(listed.contains("Bits Allocated")) << listed.toStdString();

  // No "DICM", no file: false without a message.
  vcl::ClearRecordedMessages();
  auto nomagic = good;
  // The first letter of "DICM", right behind the preamble.
  nomagic[128] = 'X';
  WriteFile(Path("nomagic.dcm"), nomagic);
  size = int(dst.size());
  EXPECT_FALSE(Load(Path("nomagic.dcm"), dst, &size, &w, &h));
  EXPECT_FALSE(Load(Path("none.dcm"), dst, &size, &w, &h));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(DicomTest, DamagedFilesAreRefusedWithoutOverrun) {
  auto img = TestImage(9, 7);
  ASSERT_TRUE(Save(Path("ok.dcm"), img, 9, 7));
  const auto good = ReadFile(Path("ok.dcm"));
  std::vector<std::uint8_t> dst(img.size());
  int size, w, h;
  // Cut inside the header, at the pixel element, inside the pixels.
  const std::size_t pixels = good.size() - img.size() - 1;
  // In order: inside the preamble, behind the first element's 8-byte header, in the middle of the
  // header, inside the 12-byte header of the pixel element, directly behind it with no pixels
  // left, and after 94 of the 189 pixel bytes.
  for (std::size_t cut : {std::size_t(100), std::size_t(140), std::size_t(600), pixels - 6, pixels,
                          pixels + img.size() / 2}) {
    WriteFile(Path("cut.dcm"), {good.begin(), good.begin() + std::ptrdiff_t(cut)});
    size = int(dst.size());
    EXPECT_FALSE(Load(Path("cut.dcm"), dst, &size, &w, &h)) << cut;
  }
  // Capacity one byte short.
  size = int(img.size()) - 1;
  // The image needs 189 bytes and 188 are offered. The load has to fail as a whole rather than
  // deliver a shortened image.
  EXPECT_FALSE(Load(Path("ok.dcm"), dst, &size, &w, &h));
  // No rows: an image of no size is not an image.
  auto norows = good;
  const std::size_t rows = FindElement(norows, 0x0028, 0x0010);
  // Both bytes of the 16-bit row count.
  norows[rows + 8] = norows[rows + 9] = 0;
  WriteFile(Path("norows.dcm"), norows);
  size = int(dst.size());
  EXPECT_FALSE(Load(Path("norows.dcm"), dst, &size, &w, &h));
  // A text element claiming 65535 bytes near the end of the header.
  auto longer = good;
  const std::size_t comments = FindElement(longer, 0x0032, 0x4000);
  // Bytes 6 and 7 are the short form's length, so the element now claims 0xFFFF bytes, far more
  // than the rest of this small file.
  longer[comments + 6] = longer[comments + 7] = 0xFF;
  WriteFile(Path("long.dcm"), longer);
  size = int(dst.size());
  EXPECT_FALSE(Load(Path("long.dcm"), dst, &size, &w, &h));
  // Every header byte in turn set to 0xFF: whatever happens, no overrun.
  for (std::size_t i = 132; i < pixels; i += 7) {
    // Each round starts from the intact file and damages one byte; the step of 7 tests offsets
    // 132, 139, 146 and so on.
    auto bad = good;
    bad[i] = 0xFF;
    WriteFile(Path("bad.dcm"), bad);
    size = int(dst.size());
    // The result is left open on purpose: a changed letter in a text may still give a readable
    // file, while a changed length does not have to.
    Load(Path("bad.dcm"), dst, &size, &w, &h);
    if (size > int(dst.size())) ADD_FAILURE() << "size " << size << " at " << i;
  }
}

TEST_F(DicomTest, AFileWhoseFirstValueIsEmptyIsRead) {
  // Group 0002 dropped, so the first element is (0008,0005) with no value.
  auto img = TestImage(5, 3);
  ASSERT_TRUE(Save(Path("full.dcm"), img, 5, 3));
  const auto full = ReadFile(Path("full.dcm"));
  const std::size_t group8 = FindElement(full, 0x0008, 0x0000);
  ASSERT_NE(group8, std::string::npos);
  // Skips the 12 bytes of the group length element, whose count would otherwise be the first
  // value.
  const std::size_t first = group8 + 12;
  // Confirms that the cut falls on an element without a value; if the element table changed, the
  // test would no longer cover this case.
  ASSERT_EQ(Le16(full, first + 2), 0x0005u);
  ASSERT_EQ(Le16(full, first + 6), 0u);
  std::vector<std::uint8_t> file(full.begin(), full.begin() + 132);
  // The file now has neither a transfer syntax nor a source application. It must still load, so
  // the check on the application applies only where that element is present.
  file.insert(file.end(), full.begin() + std::ptrdiff_t(first), full.end());
  WriteFile(Path("first-empty.dcm"), file);
  std::vector<std::uint8_t> dst(img.size());
  int size = int(dst.size()), w = 0, h = 0;
  ASSERT_TRUE(Load(Path("first-empty.dcm"), dst, &size, &w, &h));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(dst, img);
}

TEST_F(DicomTest, ViewerWindowRefusesOversizedFilesUnread) {
  // A sparse file one byte over the limit: refused by its size, nothing read.
  const std::string big = Path("big.dcm");
  WriteFile(big, {});
  // Resizing extends the file without writing its content, so the test stays quick however large
  // the limit is.
  std::filesystem::resize_file(big, kDicomViewerMaxFileBytes + 1);
  EXPECT_FALSE(FormDICOM->ezDICOMX1->LoadFile(QString::fromStdString(big)));
  EXPECT_TRUE(FormDICOM->ezDICOMX1->StatusText().contains("too large"))
      << FormDICOM->ezDICOMX1->StatusText().toStdString();
  // Not a regular file.
  EXPECT_FALSE(FormDICOM->ezDICOMX1->LoadFile("/dev/zero"));
  EXPECT_TRUE(FormDICOM->ezDICOMX1->StatusText().contains("not a file"));
}

TEST_F(DicomTest, DataWindowKeepsItsValuesInTheSettings) {
  // The settings are written before the window is created, because it takes its values from them
  // on construction.
  TFormRegistry::WriteString("DicomName", "Stored Name");
  TFormRegistry::WriteString("DicomStudyComments", "stored study");
  TFormRegistry::WriteInteger("DicomModality", 2);
  TFormDataDICOM window;
  EXPECT_EQ(window.windowTitle(), " QvxView  - DICOM Data");
  EXPECT_EQ(EditText(window.EditName), "Stored Name");
  EXPECT_EQ(EditText(window.EditStudyComments), "stored study");
  // A setting that was never stored appears as an empty field.
  EXPECT_EQ(EditText(window.EditInstitution), "");
  EXPECT_EQ(window.ModalityIndex(), 2);
  EXPECT_EQ(window.EditBirthday->toolTip(), "Tag 0x0010 - 0x0030");
  EXPECT_FALSE(window.Memo1->isVisibleTo(&window));
  // Changing a field stores it at once; no OK is needed for the settings.
  window.EditInstitution->setText("Clinic");
  EXPECT_EQ(TFormRegistry::ReadString("DicomInstitution"), "Clinic");
  window.EditDiagnosesDescription->setText("dd");
  EXPECT_EQ(TFormRegistry::ReadString("DicomDiagnosesDesc"), "dd");
  // Clicked like a user would do it, so the button's own signal has to store the index.
  window.RadioGroupModality->findChildren<QAbstractButton*>()[3]->click();
  EXPECT_EQ(TFormRegistry::ReadString("DicomModality"), "3");
  // OK sets the confirmation, showing again clears it.
  WhenModal([&] { window.BitBtnOK->click(); });
  window.exec();
  EXPECT_TRUE(window.Confirmed());
  WhenModal([&] {
    // Looked at while the window is open for the second time: the OK of the first run must be gone
    // by then, or closing the window would count as a confirmation.
    EXPECT_FALSE(window.Confirmed());
    window.BitBtnCancel->click();
  });
  window.exec();
  EXPECT_FALSE(window.Confirmed());
}

// Every value of the data window travels in a flat profile.
TEST_F(DicomTest, DataWindowValuesTravelInAFlatProfile) {
  // Kept outside the block, since the window that the texts were typed into is gone when they are
  // compared.
  std::vector<std::pair<std::string, std::string>> typed;
  {
    TFormDataDICOM window;
    auto edits = window.findChildren<QLineEdit*>();
    edits.removeAll(window.EditFileName);  // the file's name is no setting
    // The number is fixed so that a field added to the window is noticed here.
    ASSERT_EQ(edits.size(), 15);
    for (QLineEdit* edit : edits) {
      // Each text contains the name of its own field, so two fields sharing or swapping a setting
      // would be found.
      const std::string text = "value of " + edit->objectName().toStdString();
      edit->setText(QString::fromStdString(text));
      typed.emplace_back(edit->objectName().toStdString(), text);
    }
    window.RadioGroupModality->findChildren<QAbstractButton*>()[2]->click();
  }
  const std::string file = Path("dicom.qvx");
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  // With the settings deleted and the first window destroyed, the profile is the only place the
  // values can come from.
  TFormRegistry::DeleteSettings();
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  TFormDataDICOM window;
  for (const auto& [name, text] : typed) {
    // The second window has its own input fields, so they are found by object name instead of by
    // pointer.
    const auto* edit = window.findChild<QLineEdit*>(QString::fromStdString(name));
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_EQ(EditText(edit), text) << name;
  }
  EXPECT_EQ(window.ModalityIndex(), 2);
  EXPECT_EQ(TFormRegistry::ReadString("DicomPerformingPhysician"),
            "value of EditPerformingPhysician");
}

TEST_F(DicomTest, ViewerWindowShowsOurFilesAndRefusesCompressedOnes) {
  EXPECT_EQ(FormDICOM->windowTitle(), " QvxView   DICOM Viewer");
  EXPECT_EQ(FormDICOM->ezDICOMX1->geometry(), QRect(8, 16, 601, 529));
  const int w = 17, h = 11;
  auto img = TestImage(w, h);
  ASSERT_TRUE(Save(Path("v.dcm"), img, w, h));
  ASSERT_TRUE(FormDICOM->ezDICOMX1->LoadFile(QString::fromStdString(Path("v.dcm"))));
  const QImage shown = FormDICOM->ezDICOMX1->Image();
  ASSERT_EQ(shown.size(), QSize(w, h));
  const QRgb c = shown.pixel(5, 3);
  // Rows follow each other from the top without padding: pixel (5, 3) starts at (3 * 17 + 5) * 3 =
  // 168.
  const std::uint8_t* p = &img[(3 * w + 5) * 3];
  EXPECT_EQ(qRed(c), p[2]);
  EXPECT_EQ(qGreen(c), p[1]);
  EXPECT_EQ(qBlue(c), p[0]);

  // A 16-bit monochrome data set in implicit VR, written by hand.
  std::vector<std::uint8_t> mono(128, 0);
  mono.insert(mono.end(), {'D', 'I', 'C', 'M'});
  auto put = [&](std::initializer_list<std::uint8_t> b) { mono.insert(mono.end(), b); };
  // The meta group is in explicit VR even though the data set behind it is not. The length is 18:
  // 17 characters and a NUL.
  put({2, 0, 0x10, 0, 'U', 'I', 18, 0});
  for (char ch : std::string("1.2.840.10008.1.2", 17)) mono.push_back(std::uint8_t(ch));
  mono.push_back(0);
  // From here on an element is its tag, a 32-bit length and the value, with no VR. This one sets
  // one sample per pixel.
  put({0x28, 0, 0x02, 0, 2, 0, 0, 0, 1, 0});
  put({0x28, 0, 0x04, 0, 12, 0, 0, 0});
  for (char ch : std::string("MONOCHROME2 ")) mono.push_back(std::uint8_t(ch));
  put({0x28, 0, 0x10, 0, 2, 0, 0, 0, 1, 0});
  put({0x28, 0, 0x11, 0, 2, 0, 0, 0, 2, 0});
  // The element number 0x0100 is stored as 00 01, and the value sets 16 bits for each pixel.
  put({0x28, 0, 0x00, 1, 2, 0, 0, 0, 16, 0});
  put({0xE0, 0x7F, 0x10, 0, 4, 0, 0, 0, 0x00, 0x01, 0x00, 0x03});  // 256, 768
  WriteFile(Path("mono.dcm"), mono);
  ASSERT_TRUE(FormDICOM->ezDICOMX1->LoadFile(QString::fromStdString(Path("mono.dcm"))));
  // The file names no display window, so the image's own range is spread over the grey scale: 256
  // becomes 0 and 768 becomes 255.
  EXPECT_EQ(qGray(FormDICOM->ezDICOMX1->Image().pixel(0, 0)), 0);
  EXPECT_EQ(qGray(FormDICOM->ezDICOMX1->Image().pixel(1, 0)), 255);

  // Compressed transfer syntax: refused with the reason shown.
  auto jpeg = ReadFile(Path("v.dcm"));
  const std::size_t ts = FindElement(jpeg, 0x0002, 0x0010);
  // The value has room for 20 bytes, so the text goes in as far as "1.2.840.10008.1.2.4." and the
  // length field stays right. The syntax no longer names one of the uncompressed forms.
  std::memcpy(&jpeg[ts + 8], "1.2.840.10008.1.2.4.50", 20);
  WriteFile(Path("jpeg.dcm"), jpeg);
  EXPECT_FALSE(FormDICOM->ezDICOMX1->LoadFile(QString::fromStdString(Path("jpeg.dcm"))));
  // The image shown before must be dropped, or it would appear to belong to the refused file.
  EXPECT_TRUE(FormDICOM->ezDICOMX1->Image().isNull());
  EXPECT_TRUE(FormDICOM->ezDICOMX1->StatusText().contains("not supported"));
  // Damaged files never read outside the file.
  const auto good = ReadFile(Path("v.dcm"));
  // Starts with no bytes at all. The decoder is told only the shortened size, and its result is
  // not checked, since the loop is about which bytes it touches.
  for (std::size_t cut = 0; cut < good.size(); cut += 37) {
    QImage image;
    std::string error;
    DicomDecodeImage({good.data(), cut}, &image, &error);
  }
}

// Independent readers: dcmtk's dcmdump and dicom3tools' dciodvfy.
class DicomValidation : public DicomTest {
 protected:
  // Returns void because ASSERT_TRUE needs that; a failed save therefore ends only this function
  // and not the test that called it.
  void WriteStill() {
    SetEditText(FormDataDICOM->EditName, "Doe^Jane");
    SetEditText(FormDataDICOM->EditId, "P-0001");
    SetEditText(FormDataDICOM->EditBirthday, "19800229");
    SetEditText(FormDataDICOM->EditInstitution, "Institute of Microscopy");
    SetEditText(FormDataDICOM->EditAddress, "Main Street 1");
    SetEditText(FormDataDICOM->EditStudyDesc, "Slide 7");
    SetEditText(FormDataDICOM->EditImageComments, "stained");
    FormDataDICOM->SetModalityIndex(1);
    DicomCameraSerialNumber = [] { return 123456u; };
    DicomCameraModelText = [] { return std::string("Zenthe X"); };
    // The odd size again, so the validators also see a pixel element with a pad byte.
    auto img = TestImage(641, 481);
    ASSERT_TRUE(Save(Path("still.dcm"), img, 641, 481));
  }
};

TEST_F(DicomValidation, DcmdumpParsesItWithoutWarnings) {
  QUENFOR_PEER_TOOL(dcmdump, "dcmdump");
  WriteStill();
  // The -dc option turns off dcmtk's automatic data correction, so the values are judged as they
  // were written.
  const auto r = RunTool(dir_, {dcmdump, "-dc", Path("still.dcm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Warnings and errors carry these prefixes and are searched for in the normal output as well,
  // not only in the error stream.
  EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
  // The tool shows the transfer syntax by name, so this also proves that the UID with its NUL pad
  // was recognised.
  EXPECT_NE(r.out.find("(0002,0010) UI =LittleEndianExplicit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(0010,0010) PN [Doe^Jane]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(0028,0010) US 481"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(0028,0011) US 641"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(7fe0,0010) OW"), std::string::npos) << r.out;
}

TEST_F(DicomValidation, DciodvfyFindsOnlyTheErrorsOfTheElementTable) {
  QUENFOR_PEER_TOOL(dciodvfy, "dciodvfy");
  WriteStill();
  const auto r = RunTool(dir_, {dciodvfy, Path("still.dcm")});
  std::vector<std::string> errors;
  // Both streams are joined, so it does not matter to which of them the tool writes its findings.
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Error", 0) == 0) errors.push_back(line);
  // What the file's fixed element table causes: the type 1 values it leaves
  // empty. The identifiers of the file, its study and series are all there.
  const std::vector<std::string> expected = {
      "Error - Attribute present but empty (no value) even though condition not satisfied Type 1C "
      "Conditional Element=<PixelPaddingValue> Module=<GeneralEquipment>",
      "Error - Empty attribute (no value) Type 1 Required Element=<ConversionType> "
      "Module=<SCEquipment>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<PixelAspectRatio> "
      "Module=<ImagePixelDescriptionMacro>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<RescaleIntercept> "
      "Module=<ModalityLUTMacro>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<RescaleSlope> "
      "Module=<ModalityLUTMacro>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<RescaleType> "
      "Module=<ModalityLUTMacro>",
      "Error - Attribute present but empty (no value) even though condition not satisfied Type 1C "
      "Conditional Element=<WindowCenter> Module=<VOILUTMacro>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<WindowWidth> "
      "Module=<VOILUTMacro>",
      "Error - Empty attribute (no value) Type 1C Conditional Element=<SpecificCharacterSet> "
      "Module=<SOPCommon>",
  };
  // The whole list is compared, in order. Filling in one of these values makes its error vanish
  // and requires removing the line above, just as a new error makes the test fail. Lines that do
  // not start with "Error", such as warnings, are not considered.
  EXPECT_EQ(errors, expected) << r.out << r.err;
}

}  // namespace
