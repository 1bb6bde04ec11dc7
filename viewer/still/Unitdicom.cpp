/*
 * Writes a 24-bit image as a DICOM file and reads such files back, moving patient and study data
 * between the file and the data window FormDataDICOM. Saving runs from the confirmed window
 * through a TDicomFileValues into DicomBuildHeader, which chains DicomWriteElement calls by
 * offset; SaveDicomFile then appends the pixels behind that header. Loading walks the elements in
 * file order, fills the window as it goes and ends at the pixel data, so rows and columns must
 * come first. The data dictionary decides the VR, and with it the encoding and length limit, of
 * the elements that DicomWriteElement writes.
 */
#include "viewer/still/Unitdicom.h"

#include <sys/random.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>

#include "platform/imagefiles/PixelOrder.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/still/Dicomelements.h"
#include "viewer/still/Ezdicomx.h"
#include "viewer/still/Unitdatadicom.h"

TFormDICOM* FormDICOM = nullptr;
std::function<std::uint32_t()> DicomCameraSerialNumber;
std::function<std::string()> DicomCameraModelText;

// Indexed by DicomVrIndex, so both must keep the same order. Only the first two characters of a
// code reach a file: UNKNOWN is written as UN and USS as US.
const TDicomVR DicomVRTable[32] = {
    {"AE", "Application Entry"},
    {"AS", "Age String"},
    {"AT", "Attribute Tag"},
    {"CS", "Code String"},
    {"DA", "Date"},
    {"DS", "Decimal String"},
    {"DT", "Date Time"},
    {"FL", "Floating Point Single"},
    {"FD", "Floating Point Double"},
    {"IS", "Integer String"},
    {"LO", "Long String"},
    {"LT", "Long Text"},
    {"OB", "Other Byte String"},
    {"OW", "Other Word String"},
    {"PN", "Person Name"},
    {"SH", "Short String"},
    {"SL", "Signed Long"},
    {"SQ", "Sequence of Items"},
    {"SS", "Signed Short"},
    {"ST", "Short Text"},
    {"TM", "Time"},
    {"UI", "Unique Indentifier"},
    {"UL", "Unsigned Long"},
    {"UN", "Unknown"},
    {"US", "Unsigned Short"},
    {"UT", "Unlimited Text"},
    {"USS", "Unsigned/Signed Short"},
    {"OBW", "Other Byte/Word String"},
    {"RET", "Retired"},
    {"ERROR", "Error"},
    {"IMPLICIT", "Implicit"},
    {"UNKNOWN", "Unknown"},
};

namespace {

// Written both as the media storage class in group 0002 and as the SOP class in group 0008; the
// two must agree.
constexpr const char* kSecondaryCaptureUid = "1.2.840.10008.5.1.4.1.1.7";
// The transfer syntax promises that every element carries its VR code and that numbers are stored
// low byte first, which Put16, Put32 and DicomWriteElement keep to.
constexpr const char* kExplicitLittleEndianUid = "1.2.840.10008.1.2.1";

// Stores the low 16 bits with the low byte first, so 0x7FE0 becomes E0 7F. The vector is not grown
// here: the caller must have made room for both bytes.
void Put16(std::vector<BYTE>& h, std::size_t at, std::uint32_t v) {
  h[at] = BYTE(v);
  h[at + 1] = BYTE(v >> 8);
}
void Put32(std::vector<BYTE>& h, std::size_t at, std::uint32_t v) {
  Put16(h, at, v);
  Put16(h, at + 2, v >> 16);
}

// The VRs whose text is padded with a space. UI is left out because DicomWriteElement pads it with
// NUL. A VR added here also needs a limit in DicomMaxTextLength, or its text is clamped to
// nothing.
bool IsTextVr(int vr) {
  switch (vr) {
    case VR_AE:
    case VR_AS:
    case VR_CS:
    case VR_DA:
    case VR_DS:
    case VR_IS:
    case VR_LO:
    case VR_LT:
    case VR_OW:
    case VR_PN:
    case VR_SH:
    case VR_SS:
    case VR_ST:
    case VR_TM:
      return true;
    default:
      return false;
  }
}

// Clamps each value of a text to the VR's maximum; LT and ST hold one value,
// the other VRs several, separated by backslashes.
std::string ClampValues(const std::string& text, int vr) {
  const std::size_t max = DicomMaxTextLength(vr);
  // In LT and ST a backslash is ordinary text, so the limit applies to the whole string.
  if (vr == VR_LT || vr == VR_ST) return text.substr(0, max);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\\', start);
    // The limit counts per value and not for the sum: with a maximum of 16, ORIGINAL\PRIMARY\OTHER
    // stays whole at 22 characters because its parts have 8, 7 and 5.
    out +=
        text.substr(start, std::min(max, (end == std::string::npos ? text.size() : end) - start));
    if (end == std::string::npos) break;
    out += '\\';
    start = end + 1;
  }
  // 65534 is the largest even number that fits the 16-bit length field, so padding an odd length
  // afterwards cannot overflow it.
  return out.substr(0, 65534);
}

std::string Hex4(WORD v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(v));
  return buf;
}

void ReportUnknownVr(WORD group, WORD element) {
  const std::string where =
      "Unknown DICOM VR\nGroup is 0x" + Hex4(group) + "\nElement is 0x" + Hex4(element);
  vcl::MessageBox("1: " + where, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  vcl::MessageBox("2: " + where, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
}

// Linear search in which the first match wins; the groups do not ascend through the whole table,
// so a binary search would miss entries. The terminating entry lies outside the loop, and
// DicomTagName handles it separately.
const TDicomDictEntry* Find(WORD group, WORD element) {
  for (int i = 0; i < DicomDictionaryCount; ++i)
    if (DicomDictionary[i].group == group && DicomDictionary[i].element == element)
      return &DicomDictionary[i];
  return nullptr;
}

// A UUID of version 4 (random), as one 128-bit number.
unsigned __int128 RandomUuid() {
  unsigned char bytes[16] = {};
  std::size_t done = 0;
  while (done < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source of randomness: the library's random device instead.
      std::random_device device;
      // Refills all 16 bytes, including those that getrandom had already delivered, and then
      // leaves the loop.
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
      break;
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  unsigned __int128 value = 0;
  // The first byte ends up most significant, which is the order in which a UUID is read as one
  // number.
  for (unsigned char b : bytes) value = value << 8 | b;
  return value;
}

// Standard streams and to_string do not take a 128-bit integer, so the digits are peeled off from
// the right. There are at most 39 of them and no leading zeros; zero gives "0" because the loop
// body runs before the test.
std::string Decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::string LocalNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Room for 15 characters and the terminator; the formats used here need 8 (YYYYMMDD) and 6
  // (HHMMSS).
  char buf[16] = {};
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string DicomNewUid() {
  // At most 5 + 39 = 44 characters, below the limit of 64, so ClampValues never shortens the
  // identifier and its uniqueness survives writing.
  return "2.25." + Decimal(RandomUuid());
}

const std::string& DicomSessionStudyUid() {
  // Made on the first call and kept by the static; C++ guarantees that concurrent first calls
  // still initialize it only once.
  static const std::string uid = DicomNewUid();
  return uid;
}

const std::string& DicomSessionSeriesUid() {
  static const std::string uid = DicomNewUid();
  return uid;
}

bool DicomIsValidUid(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Rejects empty components, so "1..2" and "1." fail, and leading zeros, so "1.02" fails while
    // "1.0" passes. After a trailing dot, start equals the text's size, for which substr gives an
    // empty part instead of throwing.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int DicomLookupVr(WORD group, WORD element) {
  // Answered before the dictionary is asked, so the pixel data's VR does not depend on an entry
  // there.
  if (group == 0x7FE0 && element == 0x0010) return VR_OW;
  const TDicomDictEntry* e = Find(group, element);
  return e ? int(e->vr) : int(VR_UNKNOWN);
}

std::string DicomTagName(WORD group, WORD element) {
  if (group == 0x7FE0 && element == 0x0010) return "Image start >>>>";
  if (const TDicomDictEntry* e = Find(group, element)) return e->name;
  // Find does not reach the terminating entry, so its name is taken directly from the slot behind
  // the last counted one.
  if (group == 0 && element == 0) return DicomDictionary[DicomDictionaryCount].name;
  return "Unknown";
}

std::size_t DicomMaxTextLength(int vr) {
  switch (vr) {
    case VR_AE:
    case VR_CS:
    case VR_DS:
    case VR_SH:
    case VR_TM:
      return 16;
    case VR_AS:
      return 4;
    case VR_DA:
      return 8;
    case VR_IS:
      return 12;
    case VR_LO:
    case VR_PN:
    case VR_UI:
      return 64;
    case VR_ST:
      return 1024;
    case VR_LT:
      return 10240;
    case VR_OW:
    case VR_SS:
      // The largest even length that the 16-bit length field of DicomWriteElement can hold.
      return 65534;
    default:
      return 0;
  }
}

std::string DicomDefaultRepertoire(std::string_view text, int vr) {
  // In these VRs tab, line feed, carriage return and form feed are kept; in the others they become
  // '?' like other control characters.
  const bool multiLine = vr == VR_LT || vr == VR_ST || vr == VR_UT;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else if (multiLine && (c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
      out += char(c);
    } else {
      out += '?';
      // A lead byte swallows its continuation bytes, so "Müller" in UTF-8 becomes "M?ller" with a
      // single mark. A continuation byte without a lead byte gets a mark of its own.
      if (c >= 0xC0)  // one mark for the whole UTF-8 sequence
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// Looks up the VR, encodes the value for it and writes an 8-byte head (tag, VR code, 16-bit
// length) followed by the value. A value whose kind does not suit the VR, such as text for a US
// element, is written with length zero. The returned offset is where the next element starts, so
// calls can be chained.
int DicomWriteElement(WORD group, WORD element, std::vector<BYTE>& header, int offset,
                      const DicomValue& value) {
  const int vr = DicomLookupVr(group, element);
  std::string bytes;
  // These VRs are written with length zero and then reported. Those after US in the table have no
  // encoding here, which includes VR_UNKNOWN for tags that are not in the dictionary.
  const bool unsupported = vr > VR_US || vr == VR_AT || vr == VR_DT || vr == VR_FL || vr == VR_FD ||
                           vr == VR_OB || vr == VR_SL || vr == VR_SQ || vr == VR_UN;
  if (!unsupported) {
    const auto* text = std::get_if<std::string_view>(&value);
    std::uint32_t number = 0;
    const bool hasNumber = std::holds_alternative<std::uint32_t>(value) ||
                           std::holds_alternative<std::uint16_t>(value);
    if (const auto* n32 = std::get_if<std::uint32_t>(&value)) number = *n32;
    if (const auto* n16 = std::get_if<std::uint16_t>(&value)) number = *n16;
    if (vr == VR_UL && hasNumber) {
      // Low byte first, independent of the machine. The VR and not the variant's type sets the
      // width, so a 16-bit number also fills four bytes in a UL element.
      bytes = {char(number), char(number >> 8), char(number >> 16), char(number >> 24)};
    } else if ((vr == VR_US || vr == VR_SS) && hasNumber) {
      bytes = {char(number), char(number >> 8)};
    } else if (vr == VR_UI && text && !text->empty()) {
      // The repertoire is applied before clamping, so each character is one byte by then and the
      // cut cannot split a UTF-8 sequence.
      bytes = ClampValues(DicomDefaultRepertoire(*text, vr), vr);
      // DICOM values have an even length; identifiers are filled up with NUL, the texts below with
      // a space.
      if (bytes.size() % 2) bytes += '\0';
    } else if (IsTextVr(vr) && text && !text->empty()) {
      bytes = ClampValues(DicomDefaultRepertoire(*text, vr), vr);
      if (bytes.size() % 2) bytes += ' ';
    }
  }
  const std::size_t at = std::size_t(offset);
  // Grows the header but never shrinks it: an offset inside existing data overwrites that data,
  // and what lies behind it stays.
  header.resize(std::max(header.size(), at + 8 + bytes.size()));
  Put16(header, at, group);
  Put16(header, at + 2, element);
  header[at + 4] = BYTE(DicomVRTable[vr].code[0]);
  header[at + 5] = BYTE(DicomVRTable[vr].code[1]);
  Put16(header, at + 6, std::uint32_t(bytes.size()));
  std::memcpy(header.data() + at + 8, bytes.data(), bytes.size());
  // Reported only after the empty element is complete, so the returned offset is valid and the
  // caller can go on writing.
  if (unsupported) ReportUnknownVr(group, element);
  return int(at + 8 + bytes.size());
}

// Builds the header group by group, each enclosed in begin and end, with off as the running write
// position that the lambdas share. Elements follow in ascending tag order within a group, as DICOM
// requires, so a new one must go in at its place.
std::vector<BYTE> DicomBuildHeader(const TDicomFileValues& v, int width, int height) {
  // Rows and Columns are 16-bit elements, so larger sizes cannot be expressed.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
  const std::uint64_t pixelBytes = std::uint64_t(width) * std::uint64_t(height) * 3;
  // The odd byte count of a 3 x 3 image, 27, is declared as 28; SaveDicomFile writes the matching
  // pad byte.
  const std::uint64_t valueLength = pixelBytes + (pixelBytes & 1);
  // 0xFFFFFFFF means undefined length in DICOM, so 0xFFFFFFFE is the largest length that can be
  // stated. The 64-bit arithmetic above keeps the product from wrapping before this test.
  if (valueLength > 0xFFFFFFFEu) return {};

  std::vector<BYTE> h(132, 0);
  std::memcpy(h.data() + 128, "DICM", 4);
  int off = 132;
  int groupStart = 0;
  // Writes the group length element with a zero as placeholder and remembers where it starts. The
  // dictionary must give the element VR UL: otherwise it has no four value bytes, and end would
  // overwrite the element that follows.
  auto begin = [&](WORD group) {
    groupStart = off;
    off = DicomWriteElement(group, 0x0000, h, off, std::uint32_t(0));
  };
  // The value sits 8 bytes into the length element, and the count starts behind that element's 12
  // bytes. A group with one empty element of 8 bytes gives 12 + 8 - 12 = 8.
  auto end = [&] { Put32(h, std::size_t(groupStart) + 8, std::uint32_t(off - groupStart - 12)); };
  auto put = [&](WORD group, WORD element, DicomValue value) {
    off = DicomWriteElement(group, element, h, off, value);
  };
  auto text = [&](WORD group, WORD element, const std::string& s) {
    put(group, element, std::string_view(s));
  };
  // Writes the element with length zero, so the tag is present without a value.
  auto none = [&](WORD group, WORD element) { put(group, element, std::monostate{}); };
  auto us = [&](WORD group, WORD element, int n) { put(group, element, std::uint16_t(n)); };

  begin(0x0002);
  {
    // File Meta Information Version: OB, long length form, the bytes 00 01.
    static const BYTE kVersion[] = {0x02, 0x00, 0x01, 0x00, 'O', 'B', 0, 0, 2, 0, 0, 0, 0x00, 0x01};
    // DicomWriteElement writes OB without a value, so these bytes are put in directly. off equals
    // the header's size at this point, which makes the insert an append.
    h.insert(h.begin() + off, std::begin(kVersion), std::end(kVersion));
    off += int(sizeof kVersion);
  }
  put(0x0002, 0x0002, kSecondaryCaptureUid);
  text(0x0002, 0x0003, v.sopInstanceUid);
  put(0x0002, 0x0010, kExplicitLittleEndianUid);
  put(0x0002, 0x0012, DicomImplementationClassUid);
  put(0x0002, 0x0016, DicomSourceTitle);
  end();

  begin(0x0008);
  none(0x0008, 0x0005);
  put(0x0008, 0x0008, "ORIGINAL\\PRIMARY\\OTHER");
  none(0x0008, 0x0012);
  none(0x0008, 0x0013);
  none(0x0008, 0x0014);
  put(0x0008, 0x0016, kSecondaryCaptureUid);
  // Must be the same identifier as the one in (0002,0003) above.
  text(0x0008, 0x0018, v.sopInstanceUid);
  for (WORD e : {0x0020, 0x0021, 0x0022, 0x0023}) text(0x0008, e, v.date);
  for (WORD e : {0x0030, 0x0031, 0x0032}) text(0x0008, e, v.time);
  none(0x0008, 0x0033);
  none(0x0008, 0x0050);
  text(0x0008, 0x0060, v.modality);
  none(0x0008, 0x0064);
  put(0x0008, 0x0070, DicomSourceTitle);
  text(0x0008, 0x0080, v.institution);
  text(0x0008, 0x0081, v.address);
  text(0x0008, 0x0090, v.referringPhysician);
  none(0x0008, 0x1010);
  text(0x0008, 0x1030, v.studyDesc);
  text(0x0008, 0x103E, v.seriesDesc);
  none(0x0008, 0x1040);
  none(0x0008, 0x1048);
  text(0x0008, 0x1050, v.performingPhysician);
  none(0x0008, 0x1060);
  none(0x0008, 0x1070);
  text(0x0008, 0x1080, v.diagnosesDescription);
  text(0x0008, 0x1090, v.modelName);
  end();

  begin(0x0010);
  text(0x0010, 0x0010, v.name);
  text(0x0010, 0x0020, v.id);
  text(0x0010, 0x0030, v.birthday);
  for (WORD e : {0x0032, 0x0040, 0x1000, 0x1001, 0x1010, 0x1020, 0x1030, 0x2160, 0x2180, 0x21B0})
    none(0x0010, e);
  text(0x0010, 0x4000, v.patientComments);
  end();

  begin(0x0018);
  none(0x0018, 0x0015);
  put(0x0018, 0x0050, "0.005");
  text(0x0018, 0x1000, v.serialNumber);
  for (WORD e : {0x1010, 0x1012, 0x1014, 0x1016, 0x1018, 0x1019}) none(0x0018, e);
  put(0x0018, 0x1020, "1.11");
  for (WORD e : {0x1022, 0x1023, 0x1030, 0x1050, 0x1200, 0x1201, 0x5100}) none(0x0018, e);
  end();

  begin(0x0020);
  text(0x0020, 0x000D, v.studyInstanceUid);
  text(0x0020, 0x000E, v.seriesInstanceUid);
  text(0x0020, 0x0010, v.studyId);
  for (WORD e : {0x0011, 0x0012, 0x0013, 0x0020, 0x0060, 0x1002}) none(0x0020, e);
  text(0x0020, 0x4000, v.imageComments);
  end();

  begin(0x0028);
  // This group describes the pixels that SaveDicomFile appends: three interleaved samples per
  // pixel, 8 bits each with bit 7 as the highest, and values from 0 to 255. It must change
  // together with the pixel format. LoadDicomFile relies on the rows, the columns and the 8 bits
  // allocated.
  us(0x0028, 0x0002, 3);
  put(0x0028, 0x0004, "RGB ");
  us(0x0028, 0x0006, 0);
  put(0x0028, 0x0008, "1 ");
  us(0x0028, 0x0010, height);
  us(0x0028, 0x0011, width);
  none(0x0028, 0x0034);
  us(0x0028, 0x0100, 8);
  us(0x0028, 0x0101, 8);
  us(0x0028, 0x0102, 7);
  us(0x0028, 0x0103, 0);
  us(0x0028, 0x0106, 0);
  us(0x0028, 0x0107, 255);
  for (WORD e : {0x0108, 0x0109, 0x0120, 0x0300, 0x0301, 0x1050, 0x1051, 0x1052, 0x1053, 0x1054,
                 0x1055, 0x2110, 0x2112})
    none(0x0028, e);
  text(0x0028, 0x4000, v.comments);
  end();

  begin(0x0032);
  text(0x0032, 0x4000, v.studyComments);
  end();

  // Pixel data: OW with the long length form.
  h.resize(std::size_t(off) + 12);
  // Written by hand because the short form's 16-bit length is too small: 200 x 200 pixels already
  // take 120000 bytes. The head has 12 bytes: tag, VR, two reserved zero bytes and a 32-bit
  // length. The pixels must follow directly in the file.
  Put16(h, std::size_t(off), 0x7FE0);
  Put16(h, std::size_t(off) + 2, 0x0010);
  h[std::size_t(off) + 4] = 'O';
  h[std::size_t(off) + 5] = 'W';
  Put16(h, std::size_t(off) + 6, 0);
  Put32(h, std::size_t(off) + 8, std::uint32_t(valueLength));
  return h;
}

TFormDICOM::TFormDICOM(QWidget* parent) : QWidget(parent) {
  setObjectName("FormDICOM");
  setWindowTitle("  DICOM Viewer");
  setWindowFlags(Qt::Tool);
  resize(616, 543);
  ezDICOMX1 = new TezDICOMX(this);
  ezDICOMX1->setObjectName("ezDICOMX1");
  // The viewer is a child of this widget, so Qt deletes it together with the window.
  ezDICOMX1->setGeometry(8, 16, 601, 529);
  FormCreate();
}

void TFormDICOM::FormCreate() {
  // Puts the program name in front of the title that the constructor has set, so it has to run
  // after that; a second call would add the name again.
  setWindowTitle(QString(" QvxView ") + windowTitle());
}

// Takes tightly packed rows of width * 3 bytes without row padding. The buffer must be writable
// and must not be used by others during the call, because its colour order is changed in place for
// the write.
bool TFormDICOM::SaveDicomFile(int bitsPerPixel, const std::string& fileName, BYTE* bgr, int width,
                               int height) {
  if (bitsPerPixel != 24 || !bgr || !FormDataDICOM) {
    platform::win::recordWriteFailure("the image cannot be written as DICOM");
    return false;
  }
  FormDataDICOM->EditFileName->setText(QString::fromStdString(fileName));
  // LoadDicomFile hides this button, so it has to be brought back before the window asks for
  // confirmation.
  FormDataDICOM->BitBtnCancel->setVisible(true);
  // Left open by a read or by "DICOM Data", the window is shown anew so that
  // it is modal: exec() leaves a visible window modeless.
  if (FormDataDICOM->isVisible()) FormDataDICOM->hide();
  vcl::ExecModal(FormDataDICOM);
  if (!FormDataDICOM->Confirmed()) {
    platform::win::recordWriteFailure("cancelled", true);
    return false;
  }

  TFormDataDICOM& d = *FormDataDICOM;
  TDicomFileValues v;
  v.name = EditText(d.EditName);
  v.id = EditText(d.EditId);
  v.birthday = EditText(d.EditBirthday);
  v.patientComments = EditText(d.EditPatientComments);
  v.institution = EditText(d.EditInstitution);
  v.address = EditText(d.EditAddress);
  v.referringPhysician = EditText(d.EditReferringPhysician);
  v.performingPhysician = EditText(d.EditPerformingPhysician);
  v.studyDesc = EditText(d.EditStudyDesc);
  v.diagnosesDescription = EditText(d.EditDiagnosesDescription);
  v.studyId = EditText(d.EditStudyId);
  v.studyComments = EditText(d.EditStudyComments);
  v.seriesDesc = EditText(d.EditSeriesDesc);
  v.imageComments = EditText(d.EditImageComments);
  v.comments = EditText(d.EditComments);
  // The order must match the radio group's indexes and the codes that LoadDicomFile maps back.
  // Without a selection, index -1, OT is written.
  static const char* const kModalities[] = {"OT", "GM", "VL", "XC"};
  const int modality = d.ModalityIndex();
  v.modality = kModalities[modality >= 0 && modality < 4 ? modality : 0];
  v.date = LocalNow("%Y%m%d");
  v.time = LocalNow("%H%M%S");
  v.serialNumber = std::to_string(DicomCameraSerialNumber ? DicomCameraSerialNumber() : 0u);
  v.modelName = DicomCameraModelText ? DicomCameraModelText() : std::string();
  // Fresh for each file, while the study and series identifiers below group the files of one
  // program run.
  v.sopInstanceUid = DicomNewUid();
  v.studyInstanceUid = DicomSessionStudyUid();
  v.seriesInstanceUid = DicomSessionSeriesUid();

  // Built before the file is opened, so a size that cannot be written ends the save without
  // touching the disk.
  const std::vector<BYTE> header = DicomBuildHeader(v, width, height);
  if (header.empty()) {
    platform::win::recordWriteFailure("the DICOM header cannot be built");
    return false;
  }

  // Written under a temporary name and renamed, so a failed write never
  // replaces an existing file.
  platform::win::AtomicFile file(fileName);
  if (file.open() != ERROR_SUCCESS) return false;
  if (file.write(header) != ERROR_SUCCESS) return false;
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  // DICOM wants R, G, B. The exchange happens in the caller's buffer, which saves a copy of the
  // image, and is undone before the result is looked at, so a failed write also leaves the image
  // in its old order.
  platform::imagefiles::exchangeRedBlue(bgr, pixels);
  LONG rc = file.write({bgr, pixels * 3});
  platform::imagefiles::exchangeRedBlue(bgr, pixels);
  // Brings the data to the even length that DicomBuildHeader has declared, for example 28 bytes
  // for 3 x 3 pixels.
  if (rc == ERROR_SUCCESS && (pixels * 3) % 2) {
    const BYTE pad = 0;
    rc = file.write({&pad, 1});
  }
  if (rc != ERROR_SUCCESS) return false;
  return file.commit() == ERROR_SUCCESS;
}

namespace {

// Lets unique_ptr close the file on every way out of LoadDicomFile, exceptions included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Values longer than this are skipped, not read (none that the reader acts on
// can be longer).
constexpr std::uint32_t kMaxValueLength = 65535;

}  // namespace

// inCapacityOutSize holds the size of dst on entry and the bytes stored on success; width and
// height may be null. Without a data window the image is still read and only the fields and the
// list are left out. Fields are set while reading, so a failure later in the file leaves those
// already changed as they are.
bool TFormDICOM::LoadDicomFile(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                               int expectedBitsPerPixel, int* width, int* height) {
  try {
    if (!dst || !inCapacityOutSize) return false;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(fileName.c_str(), "rbe"));
    if (!f) return false;
    DicomFileSource source(f.get());
    BYTE preamble[132];
    if (!source.Read(preamble, sizeof preamble) || std::memcmp(preamble + 128, "DICM", 4) != 0)
      return false;

    TFormDataDICOM* data = FormDataDICOM;
    auto list = [&](const std::string& line) {
      if (data) data->Memo1->appendPlainText(QString::fromStdString(line));
    };
    std::uint32_t rows = 0, columns = 0;
    DicomWalker walker(source, true);
    DicomElement e;
    std::vector<BYTE> value;
    for (;;) {
      // The end of the elements before any pixel data also counts as failure, since success is
      // returned only from the pixel data branch.
      if (!walker.Next(e)) return false;
      const WORD group = e.group, element = e.element;
      const std::uint32_t length = e.length;
      if (group == 0x7FE0 && element == 0x0010) {
        // Pixel data. An image without rows or columns is refused.
        if (rows == 0 || columns == 0) return false;
        // Calculated in 64 bits, because 65535 x 65535 x 3 does not fit into 32.
        const std::uint64_t size = std::uint64_t(rows) * columns * 3;
        // A negative capacity is taken as zero; converted directly to unsigned it would become
        // huge and let every image pass.
        if (size > std::uint64_t(std::max(*inCapacityOutSize, 0))) return false;
        // The length may exceed the size because of the pad byte: 3 x 3 pixels need 27 bytes and
        // the element states 28.
        if (e.UndefinedLength() || length < size) return false;  // encapsulated or short
        if (!source.Read(dst, std::size_t(size))) return false;
        platform::imagefiles::exchangeRedBlue(dst, std::size_t(rows) * columns);
        *inCapacityOutSize = int(size);
        if (width) *width = int(columns);
        if (height) *height = int(rows);
        return true;
      }
      if (e.UndefinedLength()) return false;  // not one of our files
      if (length > kMaxValueLength) {
        if (!walker.SkipValue(e)) return false;
        list(DicomTagName(group, element));
        continue;
      }
      if (!walker.ReadValue(e, value)) return false;
      // Values are texts up to their first NUL.
      const std::string text = DicomValueText(value);
      // A value shorter than two bytes counts as 0; for rows or columns this leads to refusal at
      // the pixel data.
      const std::uint32_t us = length >= 2 ? DicomLe16(value.data()) : 0;
      const std::string name = DicomTagName(group, element);
      const std::uint32_t tag = std::uint32_t(group) << 16 | element;

      QLineEdit* edit = nullptr;
      bool withValue = false;
      switch (tag) {
        case 0x00020000:
          list(name + " " + std::to_string(length >= 4 ? DicomLe32(value.data()) : 0));
          break;
        case 0x00020002:
          list(name + " " + text);
          break;
        case 0x00020016:
          // Searched for and not compared, because the writer pads the title's seven characters to
          // an even length. In files from DicomBuildHeader this element precedes the patient and
          // study data, so a file with another title is refused before it changes those fields.
          if (text.find(DicomSourceTitle) == std::string::npos) {
            vcl::MessageBox(
                "Non suported DICOM format.\nImage was not saved by  QvxView \nAborting.",
                vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
            return false;
          }
          if (data) {
            data->EditFileName->setText(QString::fromStdString(fileName));
            data->BitBtnCancel->setVisible(false);
            vcl::ShowModeless(data);
          }
          list(name + " " + text);
          break;
        case 0x00080060: {
          withValue = true;
          // Only two characters count, which ignores padding. An unknown code gives -1 and leaves
          // the current choice in the window alone.
          const std::string code = text.substr(0, 2);
          const int index = code == "XC"   ? 3
                            : code == "VL" ? 2
                            : code == "GM" ? 1
                            : code == "OT" ? 0
                                           : -1;
          if (data && index >= 0) {
            data->SetModalityIndex(index);
            // Called explicitly so that a modality from a file is handled like one the user
            // clicks.
            data->RadioGroupModalityClick();
          }
          break;
        }
        case 0x00080080:
          edit = data ? data->EditInstitution : nullptr;
          withValue = true;
          break;
        case 0x00080081:
          edit = data ? data->EditAddress : nullptr;
          withValue = true;
          break;
        case 0x00080090:
          edit = data ? data->EditReferringPhysician : nullptr;
          withValue = true;
          break;
        case 0x00081030:
          edit = data ? data->EditStudyDesc : nullptr;
          withValue = true;
          break;
        case 0x0008103E:
          edit = data ? data->EditSeriesDesc : nullptr;
          withValue = true;
          break;
        case 0x00081050:
          edit = data ? data->EditPerformingPhysician : nullptr;
          withValue = true;
          break;
        case 0x00081080:
          edit = data ? data->EditDiagnosesDescription : nullptr;
          withValue = true;
          break;
        case 0x00100010:
          edit = data ? data->EditName : nullptr;
          withValue = true;
          break;
        case 0x00100020:
          edit = data ? data->EditId : nullptr;
          withValue = true;
          break;
        case 0x00100030:
          edit = data ? data->EditBirthday : nullptr;
          withValue = true;
          break;
        case 0x00104000:
          edit = data ? data->EditPatientComments : nullptr;
          withValue = true;
          break;
        case 0x00181020:
          withValue = true;
          break;
        case 0x00200010:
          edit = data ? data->EditStudyId : nullptr;
          withValue = true;
          break;
        case 0x00204000:
          edit = data ? data->EditImageComments : nullptr;
          withValue = true;
          break;
        case 0x00284000:
          edit = data ? data->EditComments : nullptr;
          withValue = true;
          break;
        case 0x00324000:
          edit = data ? data->EditStudyComments : nullptr;
          withValue = true;
          break;
        case 0x00280010:
          rows = us;
          list(name + " : " + std::to_string(us));
          break;
        case 0x00280011:
          columns = us;
          list(name + " : " + std::to_string(us));
          break;
        case 0x00280100:
          // The element holds the bits of one sample and the caller expects those of a pixel: 8 *
          // 3 = 24 matches, whereas 16 would give 48 and is refused.
          if (int(us) * 3 != expectedBitsPerPixel) {
            vcl::MessageBox("Non suported DICOM pixel format.\nAborting!", vcl::kViewerCaption,
                            vcl::MB_TOPMOST | vcl::MB_ICONERROR);
            return false;
          }
          list(name + " : " + std::to_string(us));
          break;
        default:
          list(name);
      }
      if (withValue) list(name + " : " + text);
      // Runs the field's change handler, so the values read also replace the stored settings. An
      // element that is present but empty clears its field, which keeps data of the previous
      // patient from staying there.
      if (edit) SetEditText(edit, text);
    }
  } catch (...) {
    // Exceptions, such as a failed allocation while a value is read, end as an ordinary false and
    // do not reach the caller.
    return false;
  }
}
