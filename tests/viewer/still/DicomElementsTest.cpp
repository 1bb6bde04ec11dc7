// The DICOM element walker: headers of both VR forms, lengths checked against
// the input, sequences of undefined length, and both sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "viewer/still/Dicomelements.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An explicit VR element in the short form.
Bytes Short(std::uint16_t g, std::uint16_t e, const char* vr, Bytes value) {
  // Tag and length go out low byte first, and the length field has only 16 bits, so a value must
  // stay below 65536 bytes. "Doe " under (0010,0010) becomes 10 00 10 00 'P' 'N' 04 00 and then
  // the four characters.
  Bytes out = {std::uint8_t(g), std::uint8_t(g >> 8), std::uint8_t(e), std::uint8_t(e >> 8),
               std::uint8_t(vr[0]), std::uint8_t(vr[1]), std::uint8_t(value.size()),
               std::uint8_t(value.size() >> 8)};
  return Cat({out, value});
}

// An explicit VR element in the long form with any length.
Bytes Long(std::uint16_t g, std::uint16_t e, const char* vr, std::uint32_t length) {
  // Only the 12-byte header is built: tag, VR, two reserved zero bytes and a 32-bit length. The
  // caller appends the value bytes, so the declared length can disagree with what follows.
  return {std::uint8_t(g),      std::uint8_t(g >> 8),  std::uint8_t(e),
          std::uint8_t(e >> 8), std::uint8_t(vr[0]),   std::uint8_t(vr[1]),
          0,                    0,                     std::uint8_t(length),
          std::uint8_t(length >> 8), std::uint8_t(length >> 16), std::uint8_t(length >> 24)};
}

// An item or delimiter (always implicit).
Bytes Item(std::uint16_t e, std::uint32_t length) {
  // FE FF is group FFFE in little-endian order. Element E000 opens an item, E00D closes one of
  // undefined length and E0DD closes the sequence.
  return {0xFE,        0xFF, std::uint8_t(e), std::uint8_t(e >> 8), std::uint8_t(length),
          std::uint8_t(length >> 8), std::uint8_t(length >> 16), std::uint8_t(length >> 24)};
}

// The tags the walker reaches (skipping every value) before it stops, and
// whether it stopped at the clean end of the input.
struct Walk {
  // A tag is recorded once its header is accepted, before its value is skipped, so an element
  // whose skip fails is still listed.
  std::vector<std::uint32_t> tags;
  bool cleanEnd = false;
};
Walk WalkAll(const Bytes& data, bool explicitVr = true) {
  DicomMemorySource source(data);
  DicomWalker walker(source, explicitVr);
  Walk w;
  DicomElement e;
  while (walker.Next(e)) {
    w.tags.push_back(e.Tag());
    // An undefined length gives no byte count to skip, so such an element has to be followed to
    // its delimiter instead.
    if (e.UndefinedLength() ? !walker.SkipUndefined() : !walker.SkipValue(e)) return w;
  }
  // Next returns false both at the end and at a header it rejects; only the bytes left over tell
  // the two apart.
  w.cleanEnd = source.Remaining() == 0;
  return w;
}

TEST(DicomWalker, WalksWhatIsThereAndStopsAtWhatRunsPastTheEnd) {
  const Bytes name = Short(0x0010, 0x0010, "PN", {'D', 'o', 'e', ' '});
  const Bytes rows = Short(0x0028, 0x0010, "US", {0x10, 0x00});
  // The first item has undefined length and holds a real element; the second has length 4 and
  // bytes that form no element. Neither the items nor the nested (0010,0010) may show up among the
  // tags.
  const Bytes sequence = Cat({Long(0x0008, 0x1140, "SQ", kDicomUndefinedLength),
                              Item(0xE000, kDicomUndefinedLength), name, Item(0xE00D, 0),
                              Item(0xE000, 4), Bytes{1, 2, 3, 4}, Item(0xE0DD, 0)});
  Bytes deep;
  // Seventy sequence headers of 12 bytes follow each other with no delimiter, 840 bytes in all.
  for (int i = 0; i < 70; ++i) deep = Cat({deep, Long(0x0008, 0x1140, "SQ", kDicomUndefinedLength)});

  // Where Next rejects a header, the row lists only the tags before it; where skipping the content
  // fails, the sequence's own tag is listed too. 0xFFFFFFFE is one below the undefined length and
  // must count as an ordinary, far too large length.
  const struct {
    const char* name;
    Bytes data;
    std::vector<std::uint32_t> tags;
    bool cleanEnd;
  } cases[] = {
      {"two short elements", Cat({name, rows}), {0x00100010, 0x00280010}, true},
      {"empty value", Short(0x0008, 0x0005, "CS", {}), {0x00080005}, true},
      {"header cut short", Cat({name, Bytes{0x28, 0x00, 0x10}}), {0x00100010}, false},
      {"short length past the end",
       Cat({name, Bytes{0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x04, 0x00, 1, 2}}),
       {0x00100010},
       false},
      {"long length past the end", Cat({rows, Long(0x7FE0, 0x0010, "OW", 0xFFFFFFFEu), Bytes(16)}),
       {0x00280010},
       false},
      {"long form cut inside its length", Bytes{0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 1, 0},
       {},
       false},
      {"sequence of undefined length skipped whole", Cat({sequence, rows}),
       {0x00081140, 0x00280010},
       true},
      {"sequence without its delimiter", Cat({Long(0x0008, 0x1140, "SQ", kDicomUndefinedLength),
                                             Item(0xE000, 4), Bytes{1, 2, 3, 4}}),
       {0x00081140},
       false},
      {"item longer than the input",
       Cat({Long(0x0008, 0x1140, "SQ", kDicomUndefinedLength), Item(0xE000, 0x7FFFFFFF)}),
       {0x00081140},
       false},
      {"sequences nested too deep", deep, {0x00081140}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = WalkAll(c.data);
    EXPECT_EQ(w.tags, c.tags);
    EXPECT_EQ(w.cleanEnd, c.cleanEnd);
  }
}

TEST(DicomWalker, ImplicitVrAndValues) {
  // Implicit VR: tag and a 32-bit length; the bytes at 4 and 5 are no VR.
  const Bytes data = {0x28, 0x00, 0x10, 0x00, 2, 0, 0, 0, 0x34, 0x12,
                      0x10, 0x00, 0x20, 0x00, 4, 0, 0, 0, 'A', 0,   'B', 'C'};
  DicomMemorySource source(data);
  DicomWalker walker(source, false);
  DicomElement e;
  std::vector<std::uint8_t> value;
  ASSERT_TRUE(walker.Next(e));
  EXPECT_EQ(e.Tag(), 0x00280010u);
  EXPECT_EQ(e.vr[0], 0);
  // The value's offset in the source: four bytes of tag and four of length come before it.
  EXPECT_EQ(e.value, 8u);
  // Reading the value also moves the source past it, which puts the following Next on the second
  // header.
  ASSERT_TRUE(walker.ReadValue(e, value));
  EXPECT_EQ(DicomLe16(value.data()), 0x1234u);
  ASSERT_TRUE(walker.Next(e));
  ASSERT_TRUE(walker.ReadValue(e, value));
  EXPECT_EQ(DicomValueText(value), "A");  // up to the first NUL
  EXPECT_EQ(DicomValueText({}), "");
  EXPECT_FALSE(walker.Next(e));
}

TEST(DicomWalker, FileSourceChecksLengthsAgainstTheFileSize) {
  // The parts take 132 + 10 + 12 + 10 = 164 bytes, so 32 remain after the first 132.
  const Bytes data = Cat({Bytes(132), Short(0x0010, 0x0010, "PN", {'A', 'B'}),
                          Long(0x7FE0, 0x0010, "OW", 100), Bytes(10)});
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), std::fclose);
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f.get()), data.size());
  // C requires repositioning between writing and reading the same stream.
  std::rewind(f.get());
  std::uint8_t skip[132];
  // The source is created on a stream already 132 bytes in, and its position must still count from
  // the start of the file.
  ASSERT_EQ(std::fread(skip, 1, sizeof skip, f.get()), sizeof skip);
  DicomFileSource source(f.get());
  EXPECT_EQ(source.Position(), 132u);
  EXPECT_EQ(source.Remaining(), data.size() - 132);
  DicomWalker walker(source, true);
  DicomElement e;
  std::vector<std::uint8_t> value;
  ASSERT_TRUE(walker.Next(e));
  ASSERT_TRUE(walker.ReadValue(e, value));
  EXPECT_EQ(DicomValueText(value), "AB");
  EXPECT_FALSE(walker.Next(e));  // 100 bytes declared, 10 there
  // The header fields are filled in even though the element is rejected, so a caller can see the
  // length that did not fit.
  EXPECT_EQ(e.length, 100u);
  std::uint8_t buffer[20];
  // With both headers and the first value consumed, 10 bytes are left, and a read of 20 must fail
  // rather than deliver part of them.
  EXPECT_FALSE(source.Read(buffer, sizeof buffer));
}

}  // namespace
