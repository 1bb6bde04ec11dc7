// A small DirectShow: media types with their format blocks, the filter, pin,
// allocator and sample interfaces, Kernel Streaming property access on a
// filter, property pages, and the setup records a filter library registers.
// Our own declarations, written for the filters of this suite. Format blocks
// keep the sizes filters check (VIDEOINFOHEADER 88 bytes, VIDEOINFO 1128).
// Names of pins and filters are UTF-8.
#pragma once

#include "platform/com/Com.h"

using REFERENCE_TIME = LONGLONG;  // units of 100 ns

// The same definition as the kernel layer's, so both can be included together.
#ifndef QUENFOR_RECT_DEFINED
#define QUENFOR_RECT_DEFINED
// By Windows convention right and bottom lie just outside the rectangle, so its width is right -
// left.
struct RECT {
  LONG left, top, right, bottom;
};
#endif

// Describes one picture, compressed or not. Rows of BI_RGB data are padded to a multiple of four
// bytes: 638 pixels at 24 bits are 1914 bytes and take 1916.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For BI_RGB a positive height means the bottom row comes first in memory, a negative one the
  // top row; take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // May be 0 for BI_RGB; the size then follows from the padded row and the height.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

inline constexpr DWORD BI_RGB = 0;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Duration of one frame in 100 ns units: 25 frames a second give 10,000,000 / 25 = 400,000.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// Two rectangles of 16 bytes, two DWORDs, an 8-byte time and the 40-byte header: 32 + 8 + 8 + 40 =
// 88.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct TRUECOLORINFO {
  DWORD dwBitMasks[3];
  RGBQUAD bmiColors[256];
};

// A VIDEOINFOHEADER followed by a palette or colour masks.
struct VIDEOINFO {
  // The fields down to bmiHeader repeat VIDEOINFOHEADER in order and type, so the first 88 bytes
  // of a format block read the same through either struct; keep the two in step.
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  // The three views start at the same offset, 88. Which one holds depends on bmiHeader: a palette
  // for depths up to 8 bits, masks for bit-field formats.
  union {
    RGBQUAD bmiColors[256];
    DWORD dwBitMasks[3];
    TRUECOLORINFO TrueColorInfo;
  };
};
// The largest union member takes 12 + 1024 = 1036 bytes; 88 + 1036 = 1124, rounded up to 1128
// because the 8-byte frame time sets the alignment.
static_assert(sizeof(VIDEOINFO) == 1128);

// One format that a pin offers or a connection uses. The struct owns the block at pbFormat, so a
// plain assignment leaves two owners of one block; use CopyMediaType for a second copy and free
// each copy once.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful only when bFixedSizeSamples is set; otherwise samples vary in size.
  ULONG lSampleSize;
  // Tells how to read pbFormat. Check both this and cbFormat before casting: FORMAT_VideoInfo
  // needs at least 88 bytes for a VIDEOINFOHEADER.
  GUID formattype;
  IUnknown* pUnk;  // unused; always null here
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd, cbFormat bytes
};

// Serves as the request to SetProperties and as its answer, which may differ from the request.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  // Usable bytes of each buffer, without the cbPrefix bytes reserved in front.
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter passes through State_Paused on the way from stopped to running; CBaseFilter::Run pauses
// first when it finds the filter stopped.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IBaseFilter;
struct IReferenceClock;  // no clock is modelled; always null
struct IFilterGraph;     // the graph a filter joined; never called here

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference added
  PIN_DIRECTION dir;
  char achName[128];
};

struct FILTER_INFO {
  char achName[128];
  IFilterGraph* pGraph;
};

// ---- Result codes -------------------------------------------------------------
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// The failure codes have the top bit set and so are negative as an HRESULT. VFW_S_NO_MORE_ITEMS
// has not and passes SUCCEEDED, so loops over items must compare with S_OK.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHresult(0x80040200);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHresult(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHresult(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHresult(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHresult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHresult(0x8004020A);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHresult(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHresult(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHresult(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHresult(0x80040210);
// Also what a thread waiting in GetBuffer receives when the allocator is decommitted under it.
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHresult(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHresult(0x80040212);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHresult(0x80040216);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHresult(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHresult(0x80040227);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHresult(0x8004022A);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHresult(0x8004022E);

// GetBuffer flag: fail at once instead of waiting for a free buffer.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// Filter merits.
inline constexpr DWORD MERIT_DO_NOT_USE = 0x00200000;
inline constexpr DWORD MERIT_UNLIKELY = 0x00400000;
inline constexpr DWORD MERIT_NORMAL = 0x00600000;
inline constexpr DWORD MERIT_PREFERRED = 0x00800000;

// ---- Interfaces -----------------------------------------------------------------
struct IEnumPins;
struct IEnumMediaTypes;
struct IMemAllocator;

// One buffer of data with its times and flags. Holding a reference keeps the buffer out of the
// allocator's free list, so release samples promptly or GetBuffer runs dry.
struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // Capacity of the buffer; GetActualDataLength tells how much of it holds data.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // The yes-or-no queries of a sample answer S_OK for yes and S_FALSE for no. Both pass SUCCEEDED,
  // so compare with S_OK.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE and null when the sample carries no new type; the copy belongs to
  // the caller (DeleteMediaType).
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

 protected:
  // Protected and not virtual, here and in the interfaces below: an object cannot be deleted
  // through an interface pointer, only released.
  ~IMediaSample() = default;
};

// Call order: SetProperties, then Commit, then GetBuffer as often as needed, then Decommit.
// Properties cannot change while the allocator is committed or samples are out.
struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                            DWORD flags) = 0;
  // Takes a sample back when its last reference goes; users of a sample call Release and not this.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

// Connecting starts with Connect on one pin, which calls ReceiveConnection on the other. Each end
// keeps its own state, so Disconnect must be called on both.
struct IPin : IUnknown {
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual HRESULT QueryId(char** id) = 0;  // CoTaskMemAlloc'd
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Times of the samples that follow are relative to this start; a rate of 1.0 is normal speed.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** copy) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : IUnknown {
  // Each type from CreateMediaType; the caller frees them with DeleteMediaType.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // Announces the final choice, which need not be the allocator that GetAllocator returned.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

 protected:
  ~IMediaFilter() = default;
};

// Extends IMediaFilter and IPersist in a single line of inheritance, so one pointer serves for all
// three interfaces.
struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(const char* id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) = 0;
  virtual HRESULT QueryVendorInfo(char** info) = 0;

 protected:
  ~IBaseFilter() = default;
};

// Kernel Streaming properties of a filter (a capture filter passes them to its driver).
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
// Bits, combined with OR: a property that can be read and written reports 1 | 2 = 3.
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;
// A property set, or an item of a set, the filter does not offer.
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHresult(0x80070490);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = MakeHresult(0x80070492);

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                      DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                      DWORD dataLength, DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;

 protected:
  ~IKsPropertySet() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// ---- Identifiers ----------------------------------------------------------------
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010,
                                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE,
                                          {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// Pixels are palette indexes, so the format block must carry the colours after its header.
inline constexpr GUID MEDIASUBTYPE_RGB8 = {0xE436EB7A, 0x524F, 0x11CE,
                                           {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Also declared by the kernel layer's Kernel Streaming header.
#ifndef QUENFOR_MEDIASUBTYPE_RGB24_DEFINED
#define QUENFOR_MEDIASUBTYPE_RGB24_DEFINED
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE,
                                            {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
#endif
inline constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE,
                                            {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE,
                                         {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE,
                                        {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE,
                                 {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE,
                                      {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE,
                                            {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE,
                                         {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE,
                                          {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE,
                                         {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0,
                                           {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// ---- Setup data of a filter library -----------------------------------------------
struct AMOVIESETUP_MEDIATYPE {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};

struct AMOVIESETUP_PIN {
  const char* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;  // zero instances allowed
  BOOL bMany;  // many instances allowed
  const CLSID* clsConnectsToFilter;
  const char* strConnectsToPin;
  UINT nTypes;
  const AMOVIESETUP_MEDIATYPE* lpTypes;
};

// Links a filter's class id to its name, merit and pins; the strings and arrays are pointed to,
// not owned.
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const char* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
