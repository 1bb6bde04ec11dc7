// Kernel Streaming structures used by a video capture minidriver: data ranges and
// formats, video info headers, stream headers, property and event sets and the
// well-known set and category identifiers. Our own declarations; the records
// without pointers keep their documented sizes (checked below).
#pragma once

#include "platform/kernel/NtTypes.h"

using REFERENCE_TIME = LONGLONG;

// The same definition as the DirectShow layer's, so both can be included together.
#ifndef QUENFOR_RECT_DEFINED
#define QUENFOR_RECT_DEFINED
// The guard makes whichever header is included first supply the type, so both copies must keep the
// same members in the same order. The corners are four 32-bit values, 16 bytes in all, and the
// video info header sizes below count on that.
struct RECT {
  LONG left, top, right, bottom;
};
#endif
struct SIZE {
  LONG cx, cy;
};

// ---- Identifiers, properties, events --------------------------------------------
struct alignas(8) KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
// The GUID takes 16 bytes and the two ULONGs 8. alignas(8) adds nothing here, but it raises the
// alignment of every record that starts with a KSPROPERTY, which is why some of those below are
// padded at the end.
static_assert(sizeof(KSPROPERTY) == 24);

inline constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;

// Describes one array of members: MembersFlags says what kind they are, MembersSize and
// MembersCount how to step through them.
struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
inline constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
inline constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
// The value 3 is not ranges and stepped ranges combined: the three kinds are an enumeration, so
// compare MembersFlags with == and do not test bits.
inline constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
// Belongs in the header's Flags field; it shares the value 1 with KSPROPERTY_MEMBER_RANGES, which
// belongs in MembersFlags.
inline constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;

struct KSPROPERTY_BOUNDS_LONG {
  LONG SignedMinimum;
  LONG SignedMaximum;
};
struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

// Members is untyped, so the header alone tells a reader how to interpret it. For stepped ranges
// of a LONG it points to KSPROPERTY_STEPPING_LONG records, and MembersSize is then 16.
struct KSPROPERTY_MEMBERSLIST {
  KSPROPERTY_MEMBERSHEADER MembersHeader;
  const void* Members;
};
// PropTypeSet names the type of the property's value: KSPROPTYPESETID_General as Set with VT_I4 as
// Id means a signed 32-bit integer.
struct KSPROPERTY_VALUES {
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  const KSPROPERTY_MEMBERSLIST* MembersList;
};
inline constexpr ULONG VT_I4 = 3;

struct IRP;
using PFNKSHANDLER = NTSTATUS (*)(IRP* irp, KSIDENTIFIER* request, void* data);

struct KSPROPERTY_ITEM {
  ULONG PropertyId;
  // Both members share the same storage, so a table uses one view or the other. An item filled in
  // through GetSupported holds a flag, and its handler pointer must never be called.
  union {
    PFNKSHANDLER GetPropertyHandler;
    BOOLEAN GetSupported;
  };
  // Smallest acceptable size of the property record, counted with its leading KSPROPERTY; MinData
  // is the same limit for the data buffer.
  ULONG MinProperty;
  ULONG MinData;
  union {
    PFNKSHANDLER SetPropertyHandler;
    BOOLEAN SetSupported;
  };
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
};

// Refers to its GUID and item table by pointer without owning them, so both must live as long as
// the set is in use. PropertiesCount has to match the length of the table.
struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const void* FastIoTable;
};

struct KSEVENT_ITEM {
  ULONG EventId;
  ULONG DataInput;
  ULONG ExtraEntryData;
  // The handlers are plain PVOIDs, so the compiler does not check the signature of a function
  // stored here.
  PVOID AddHandler;
  PVOID RemoveHandler;
  PVOID SupportHandler;
};
struct KSEVENT_SET {
  const GUID* Set;
  ULONG EventsCount;
  const KSEVENT_ITEM* EventItem;
};
struct KSEVENT_ENTRY;  // opaque to minidrivers
struct KSEVENTDATA;

// Heads a variable-length block: Size is the byte count of the whole block with this header
// included, Count the number of items after it.
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};

struct KSTOPOLOGY_CONNECTION {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
// The arrays are borrowed and their lengths are in the counts. TopologyNodesNames has no count of
// its own: it runs parallel to TopologyNodes and uses TopologyNodesCount. Connections refer to
// nodes by their index in that array.
struct KSTOPOLOGY {
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG TopologyNodesCount;
  const GUID* TopologyNodes;
  ULONG TopologyConnectionsCount;
  const KSTOPOLOGY_CONNECTION* TopologyConnections;
  const GUID* TopologyNodesNames;
  ULONG Reserved;
};

// ---- Data ranges and formats ---------------------------------------------------------
struct KSDATAFORMAT {
  // Byte length of the whole record, including whatever follows these 64 bytes. A
  // KS_DATARANGE_VIDEO says 296 here, and KsFilter::dataRanges copies exactly that many bytes, so
  // a wrong value cuts the range short or reads past it.
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
static_assert(sizeof(KSDATARANGE) == 64);

struct KS_BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For RGB images a positive height means the rows are stored bottom-up, a negative one top-down.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // KsPin takes this as the size of each frame buffer, so it has to cover a complete image.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);

struct KS_RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
inline constexpr ULONG KS_iPALETTE_COLORS = 256;
inline constexpr ULONG KS_iMASK_COLORS = 3;

struct KS_TRUECOLORINFO {
  DWORD dwBitMasks[KS_iMASK_COLORS];
  KS_RGBQUAD bmiColors[KS_iPALETTE_COLORS];
};

struct KS_VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Time per frame in units of 100 ns, so a smaller number is a faster rate: 333333 is about 30
  // frames per second.
  REFERENCE_TIME AvgTimePerFrame;
  KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88);

struct KS_VIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  KS_BITMAPINFOHEADER bmiHeader;
  // All three views start at offset 88, right after the bitmap header. A palette uses bmiColors,
  // bit masks alone use dwBitMasks, and TrueColorInfo has the masks first and the colours 12 bytes
  // later.
  union {
    KS_RGBQUAD bmiColors[KS_iPALETTE_COLORS];
    DWORD dwBitMasks[KS_iMASK_COLORS];
    KS_TRUECOLORINFO TrueColorInfo;
  };
};
// The 88 bytes of header and the largest union member, 12 + 1024 = 1036, make 1124; the 8-byte
// alignment of AvgTimePerFrame rounds that up to 1128.
static_assert(sizeof(KS_VIDEOINFO) == 1128);

struct KS_VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  // Step between the widths allowed from MinOutputSize to MaxOutputSize: with a minimum of 160 and
  // a step of 16, 176 is allowed and 170 is not.
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // The members above end at offset 100, so four bytes of padding come before this field. The
  // shortest interval is the highest frame rate.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  // A signed 32-bit count ends at 2147483647. 640x480 at 24 bits and 30 frames per second needs
  // 221184000 and fits; 1920x1080 at 24 bits and 60 frames needs 2985984000 and does not.
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128);

struct KS_DATARANGE_VIDEO {
  KSDATARANGE DataRange;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  DWORD StreamDescriptionFlags;
  DWORD MemoryAllocationFlags;
  KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
  KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);

// Matches KS_DATARANGE_VIDEO for the first 208 + 88 bytes and then goes on with the colour area,
// so code that needs only the video info header can read either record.
struct KS_DATARANGE_VIDEO_PALETTE {
  KSDATARANGE DataRange;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  DWORD StreamDescriptionFlags;
  DWORD MemoryAllocationFlags;
  KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
  KS_VIDEOINFO VideoInfo;
};
static_assert(sizeof(KS_DATARANGE_VIDEO_PALETTE) == 1336);

// The format a pin is opened with: KsPin::videoInfo reads its bytes through this record, so the
// format must hold at least these 152 bytes.
struct KS_DATAFORMAT_VIDEOINFOHEADER {
  KSDATAFORMAT DataFormat;
  KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

struct KS_DATAFORMAT_VIDEOINFO_PALETTE {
  KSDATAFORMAT DataFormat;
  KS_VIDEOINFO VideoInfo;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFO_PALETTE) == 1192);

inline constexpr DWORD KS_VIDEOSTREAM_PREVIEW = 0x0001;
inline constexpr DWORD KS_VIDEOSTREAM_CAPTURE = 0x0002;
inline constexpr DWORD KS_VIDEOSTREAM_STILL = 0x0020;

// ---- Streaming -------------------------------------------------------------------
enum KSSTATE { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN };
// Counting starts at 1, so OUT is 2 and a zeroed field names neither direction.
enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT };

// The time in 100 ns units is Time * Numerator / Denominator. With 1/1 Time is already in those
// units; with 10000/1 it counts milliseconds, so 5 stands for 50000 units.
struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};

// An extended header such as KS_FRAME_INFO may follow directly in the same allocation, which is
// how KsPin::pump finds it. On this machine the record itself is 56 bytes, four of them padding at
// the end.
struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  // Capacity of the buffer at Data; DataUsed is how much of it is filled and must not exceed it.
  ULONG FrameExtent;
  ULONG DataUsed;
  PVOID Data;
  ULONG OptionsFlags;
};
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
// PresentationTime means something only while this bit is set;
// KSSTREAM_HEADER_OPTIONSF_DURATIONVALID does the same for Duration.
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

struct KS_FRAME_INFO {
  ULONG ExtendedHeaderSize;
  DWORD dwFrameFlags;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  HANDLE hDirectDraw;
  HANDLE hSurfaceHandle;
  RECT DirectDrawRect;
  DWORD Reserved1;
  DWORD Reserved2;
  DWORD Reserved3;
  DWORD Reserved4;
};

struct KSALLOCATOR_FRAMING {
  // Two names for the same four bytes; which one applies depends on whether the record states
  // requirements or chosen options.
  union {
    ULONG OptionsFlags;
    ULONG RequirementsFlags;
  };
  ULONG PoolType;
  ULONG Frames;
  ULONG FrameSize;
  ULONG FileAlignment;
  ULONG Reserved;
};
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);

// ---- Video capture property records ----------------------------------------------------
struct KSPROPERTY_VIDEOPROCAMP_S {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
};
// The members end at 24 + 12 = 36, and the 8-byte alignment of KSPROPERTY pads the record to 40.
// Measure it with sizeof rather than by adding up fields.
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);
using KSPROPERTY_CAMERACONTROL_S = KSPROPERTY_VIDEOPROCAMP_S;

struct KSPROPERTY_DROPPEDFRAMES_CURRENT_S {
  KSPROPERTY Property;
  LONGLONG PictureNumber;
  LONGLONG DropCount;
  ULONG AverageFrameSize;
};
// AverageFrameSize ends at 44; the last four bytes are padding.
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48);

struct KSPROPERTY_VIDEOCONTROL_CAPS_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  ULONG VideoControlCaps;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32);

struct KSPROPERTY_VIDEOCONTROL_MODE_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  // Holds KS_VideoControlFlag bits: flipping both ways is 0x0001 | 0x0002 = 0x0003.
  LONG Mode;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32);

struct KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG RangeIndex;
  SIZE Dimensions;
  // Despite the name this is a frame duration in 100 ns units, as is the maximum below: 400000
  // stands for 25 frames per second.
  LONGLONG CurrentActualFrameRate;
  LONGLONG CurrentMaxAvailableFrameRate;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56);

struct KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG RangeIndex;
  SIZE Dimensions;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40);

inline constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 5;
// Ids are unique only inside their property set. This one and KSPROPERTY_VIDEOCONTROL_CAPS are
// both 0, so check the set's GUID before the id.
inline constexpr ULONG KSPROPERTY_DROPPEDFRAMES_CURRENT = 0;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_CAPS = 0;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE = 1;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_FRAME_RATES = 2;
inline constexpr ULONG KSPROPERTY_VIDEOCONTROL_MODE = 3;
inline constexpr ULONG KSEVENT_VIDCAPTOSTI_EXT_TRIGGER = 0;
inline constexpr ULONG KS_VideoControlFlag_FlipHorizontal = 0x0001;
inline constexpr ULONG KS_VideoControlFlag_FlipVertical = 0x0002;
inline constexpr ULONG KS_VideoControlFlag_ExternalTriggerEnable = 0x0004;
inline constexpr ULONG KS_VideoControlFlag_Trigger = 0x0008;
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO = 0x0001;
// Flags carries the mode in force, while Capabilities can carry both bits, 0x0003, for a control
// that supports either mode.
inline constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x0002;

// ---- Well-known identifiers -------------------------------------------------------------
inline constexpr GUID KSDATAFORMAT_TYPE_VIDEO = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// As the Specifier of a format, it says that a KS_VIDEOINFOHEADER follows the KSDATAFORMAT.
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
#ifndef QUENFOR_MEDIASUBTYPE_RGB24_DEFINED
#define QUENFOR_MEDIASUBTYPE_RGB24_DEFINED
inline constexpr GUID MEDIASUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
#endif
// An inline constexpr GUID is one object across the whole program, so tables such as
// KSPROPERTY_SET can keep its address.
inline constexpr GUID KSCATEGORY_VIDEO = {
    0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID PINNAME_VIDEO_CAPTURE = {
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_STILL = {
    0xFB6C428A, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID PROPSETID_VIDCAP_DROPPEDFRAMES = {
    0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
// Differs from the dropped-frames and camera-control sets only in Data1, so the first field has to
// take part in every comparison.
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID KSEVENTSETID_VIDCAPTOSTI = {
    0xDB47DE20, 0xF628, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
