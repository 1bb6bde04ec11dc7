// DICOM files of our own code (explicit VR little endian, Secondary Capture,
// one 24-bit RGB image) and the DICOM viewer window.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/win/WinTypes.h"

class TezDICOMX;

// One entry of the data dictionary.
struct TDicomDictEntry {
  WORD group;
  WORD element;
  std::int8_t vr;  // index into DicomVRTable
  std::int8_t vm;  // n: fixed, 99: 1 to 99, -k: k or more, 0: retired
  const char* name;
};

struct TDicomVR {
  const char* code;
  const char* name;
};

// Indexes into DicomVRTable.
enum DicomVrIndex : int {
  VR_AE = 0,
  VR_AS,
  VR_AT,
  VR_CS,
  VR_DA,
  VR_DS,
  VR_DT,
  VR_FL,
  VR_FD,
  VR_IS,
  VR_LO,
  VR_LT,
  VR_OB,
  VR_OW,
  VR_PN,
  VR_SH,
  VR_SL,
  VR_SQ,
  VR_SS,
  VR_ST,
  VR_TM,
  VR_UI,
  VR_UL,
  VR_UN,
  VR_US,
  VR_UT,
  VR_USS,
  VR_OBW,
  VR_RET,
  VR_ERROR,
  VR_IMPLICIT,
  VR_UNKNOWN
};

// The dictionary: groups 0008 to 5400 in order, then 0002 and 0004, then the
// terminating entry (0000,0000) UL "Unknown DICOM tag".
extern const TDicomDictEntry DicomDictionary[];
extern const int DicomDictionaryCount;  // entries before the terminating one
extern const TDicomVR DicomVRTable[32];

// The maker's name: the source application entity title and manufacturer of
// every file written, and the reader's acceptance mark.
inline constexpr std::string_view DicomSourceTitle = "Quenfor";

// A value for DicomWriteElement: text, a number for UL or US, or none.
using DicomValue = std::variant<std::monostate, std::string_view, std::uint32_t, std::uint16_t>;

// Appends one data element at `offset` of the header (grown as needed) and
// returns the offset behind it. Texts are written in the default character
// repertoire and clamped to their VR's maximum length.
int DicomWriteElement(WORD group, WORD element, std::vector<BYTE>& header, int offset,
                      const DicomValue& value);
// The VR index of the tag: OW for the pixel data, VR_UNKNOWN when not in the dictionary.
int DicomLookupVr(WORD group, WORD element);
// The tag's name; "Image start >>>>" for the pixel data, "Unknown" when not in the dictionary.
std::string DicomTagName(WORD group, WORD element);

// The longest value a text VR may hold (0 for VRs that are not text).
std::size_t DicomMaxTextLength(int vr);
// The text in the default repertoire: every non-ASCII character (a UTF-8
// sequence) and every control character becomes '?'; LT and ST keep tabs and
// line breaks.
std::string DicomDefaultRepertoire(std::string_view text, int vr);

// Unique identifiers of the files written: "2.25." and the 128 bits of a
// random UUID as a decimal number (a root that needs no registration).
// DicomNewUid gives a fresh one for every call; the study and series
// identifiers stay the same for the whole run of the program.
std::string DicomNewUid();
const std::string& DicomSessionStudyUid();
const std::string& DicomSessionSeriesUid();
// Identifies the code that writes the files (0002,0012).
inline constexpr std::string_view DicomImplementationClassUid =
    "2.25.241805096362813893112884821489388465278";
// Whether text is a valid UID: components of digits without leading zeros,
// separated by single dots, at most 64 characters.
bool DicomIsValidUid(std::string_view text);

// What a written file carries besides its fixed values.
struct TDicomFileValues {
  std::string name, id, birthday, patientComments;
  std::string institution, address, referringPhysician, performingPhysician;
  std::string studyDesc, diagnosesDescription, studyId, studyComments;
  std::string seriesDesc, imageComments, comments;
  std::string modality = "OT";
  std::string date;  // YYYYMMDD
  std::string time;  // HHMMSS
  std::string serialNumber;
  std::string modelName;
  // SOP Instance UID (also the file meta's Media Storage SOP Instance UID),
  // Study and Series Instance UID; written empty when empty.
  std::string sopInstanceUid, studyInstanceUid, seriesInstanceUid;
};
// Preamble, "DICM" and every element up to and including the pixel data's
// length; empty when the size cannot be written (above 65535 rows or columns).
std::vector<BYTE> DicomBuildHeader(const TDicomFileValues& values, int width, int height);

// The open camera's serial number and model name for the files written. The
// main window sets these; unset, files carry the values for no camera (serial
// number 0, empty model name).
extern std::function<std::uint32_t()> DicomCameraSerialNumber;
extern std::function<std::string()> DicomCameraModelText;

class TFormDICOM : public QWidget {
 public:
  explicit TFormDICOM(QWidget* parent = nullptr);

  TezDICOMX* ezDICOMX1;

  void FormCreate();
  // Writes the viewer's B, G, R image as a DICOM file after the data window
  // was confirmed; false when refused, cancelled or not written.
  bool SaveDicomFile(int bitsPerPixel, const std::string& fileName, BYTE* bgr, int width,
                     int height);
  // Reads a file that this system wrote into dst as B, G, R.
  bool LoadDicomFile(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                     int expectedBitsPerPixel, int* width, int* height);
};

extern TFormDICOM* FormDICOM;
